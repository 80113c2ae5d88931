// minboot's whole stack on the PROM kernel and the hosted board for the
// stack's libFuzzer targets: booted once, its interface "teth0" (a test
// Ethernet port) given an address, routes and permanent ARP entries through
// a raw ICMP socket's ioctls, and idle timer ticks passed by the board so
// that seconds of virtual time cost little.
#pragma once
#include <stdint.h>
#include "net/linux/tests/TestEthernet.h"
#include "prom/driverapi/SockOps.h"

namespace fuzzboard {

extern sock_ops ops;
extern testeth::Port* eth;
extern int rawSocket;  // raw ICMP, the ioctls' socket

// An address in the stack's order from its dotted parts.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// Boots the stack with teth0 at address/mask.
void boot(uint32_t address, uint32_t mask);
void addRoute(uint32_t dest, uint32_t mask, uint32_t gateway);
void addPermanentArp(uint32_t address, const uint8_t (&mac)[6]);

// What the stack sent completes, as the wire would.
void completeSent();
// Moves the clock on in slices, completing what is sent in between.
void step(uint32_t ms);

}  // namespace fuzzboard
