// Linux's side of a tap port: attaching to the tap by name. Kept apart from
// the port's records, whose Ethernet header shares its name with Linux's.
#pragma once

// A non-blocking descriptor of the tap `ifname` (frames without packet
// information), or -1 with the reason in `why`.
int tapAttach(const char* ifname, const char** why);
