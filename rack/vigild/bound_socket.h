// The daemon's sockets: bound to all local addresses and a port, the local
// address read back.
#pragma once

// A socket of `type` (SOCK_DGRAM, SOCK_STREAM) bound to `port`, or -1
// (nothing left open).
int open_bound_socket(int type, int port);
