// Linux's side of a tap port: attaching to the tap by name. Kept apart from
// the port's records, whose Ethernet header shares its name with Linux's.
#pragma once
#include <stdint.h>

// A non-blocking descriptor of the tap `ifname` (frames without packet
// information), or -1 with the reason in `why`.
int tapAttach(const char* ifname, const char** why);

// "aa:bb:cc:dd:ee:ff" into six bytes; false when malformed.
bool parseMac(const char* text, uint8_t mac[6]);
