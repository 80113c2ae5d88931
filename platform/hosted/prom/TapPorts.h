// The Ethernet ports of a hosted PROM program: one TapEthernet per tap
// named on the command line, published at the first Ethernet driver's place
// (so they are "eth0", "eth1", ... in that order) and served on one
// interrupt line, whose C trap handler polls them all.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

class TapEthernet;

namespace TapPorts {

constexpr unsigned interruptLine = 10;

struct PortChoice {
    std::string tap;
    uint8_t mac[6];
};

// "TAP" or "TAP,MAC"; without a MAC the port gets 02:00:00:00:00:<n+1>
// for the n-th port. False when malformed.
bool parse(const char* text, unsigned index, PortChoice* choice);
// The ports the publish record creates.
void configure(const std::vector<PortChoice>& choices);

// The n-th port once published (for test services), or null.
TapEthernet* port(unsigned n);

}  // namespace TapPorts
