// libFuzzer target: frames from the wire into the device layer of the whole
// minboot stack (device layer, ARP, IP with reassembly and forwarding, ICMP,
// IGMP, raw sockets) on the PROM kernel and the hosted board. The stack's
// interface "teth0" is 10.0.0.5/24 with a route to 10.1.0.0/16 through
// 10.0.0.9; a raw ICMP socket and a group membership listen. The first byte
// of an input moves the clock on (0xFF by 31 s, so reassembly and ARP
// timers expire; otherwise that many milliseconds), the rest is one
// Ethernet frame. The board passes the ticks where no timeout is due
// without interrupts, so seconds of virtual time cost little.
#include <stddef.h>
#include <stdint.h>
#include <vector>
#include "net/linux/include/ip.h"
#include "net/linux/tests/FuzzBoard.h"

using namespace fuzzboard;

namespace {

// What the stack sent completes, and what the raw socket got is read.
void drain() {
    completeSent();
    static uint8_t buffer[65536];
    uint8_t from[16];
    int fromLength = sizeof from;
    while (ops.recvfrom(rawSocket, buffer, sizeof buffer, 0, from, &fromLength) > 0)
        fromLength = sizeof from;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    boot(ip(10, 0, 0, 5), ip(255, 255, 255, 0));
    addRoute(ip(10, 1, 0, 0), ip(255, 255, 0, 0), ip(10, 0, 0, 9));
    ip_mreq m{ip(224, 1, 2, 3), ip(10, 0, 0, 5)};
    ops.setsockopt(rawSocket, 0, IP_ADD_MEMBERSHIP, &m, sizeof m);
    addPermanentArp(ip(10, 0, 0, 9), {0x02, 0xAA, 0x00, 0x00, 0x00, 0x09});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    step(data[0] == 0xFF ? 31000 : data[0]);
    drain();
    // A port delivers whole headers up to 1514 bytes; shorter frames than a
    // wire's 60 stay short, so the stack's own length checks meet them.
    size_t length = size - 1 < 1514 ? size - 1 : 1514;
    if (length < 14)
        return 0;
    testeth::receive(*eth, std::vector<uint8_t>(data + 1, data + 1 + length));
    drain();
    return 0;
}
