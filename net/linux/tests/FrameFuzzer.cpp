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
#include <string.h>
#include <vector>
#include "net/linux/include/arp.h"
#include "net/linux/include/ip.h"
#include "net/linux/include/route.h"
#include "net/linux/tests/TestEthernet.h"
#include "platform/hosted/HostedBoard.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/SockOps.h"
#include "prom/kernel/PromVariant.h"
#include "prom/kernel/tests/HostedProm.h"

void configIP(void*) {}  // BOOTP is not this target's

namespace {

alignas(8) uint8_t workArea[24 << 20];
alignas(8) uint8_t instructionArea[64 << 10];
alignas(8) uint8_t promDbArea[PromVariant::promDbAreaSize];
PromInterface area;
VexMemory segment;
testeth::Port* eth;
sock_ops ops;
int rawSocket = -1;
constexpr uint32_t sliceMs = 50;

uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

void setAddress(unsigned command, uint32_t addr) {
    ifreq ifr{};
    strcpy(ifr.ifr_ifrn.ifrn_name, "teth0");
    ifr.ifr_ifru.ifru_addr.sa_family = 2;
    memcpy(ifr.ifr_ifru.ifru_addr.sa_data + 2, &addr, 4);
    ops.ioctl(rawSocket, command, &ifr);
}

void addRoute(uint32_t dest, uint32_t mask, uint32_t gateway) {
    rtentry rt{};
    rt.rt_dst.sin_family = rt.rt_genmask.sin_family = rt.rt_gateway.sin_family = 2;
    rt.rt_dst.sin_addr = dest;
    rt.rt_genmask.sin_addr = mask;
    rt.rt_gateway.sin_addr = gateway;
    rt.rt_flags = RTF_UP | (gateway ? RTF_GATEWAY : 0);
    rt.rt_dev = const_cast<char*>("teth0");
    ops.ioctl(rawSocket, SIOCADDRT, &rt);
}

void boot() {
    HostedProm::powerOnAndPublish(area, segment,
                                  {workArea, sizeof workArea, instructionArea, sizeof instructionArea, promDbArea,
                                   sizeof promDbArea});
    eth = &testeth::port("teth0");
    Exception::unmask_all_ext_interrupts();
    BootAdm::init();
    Koral_driverLookup("sockDrv")->open(1, &ops, nullptr, nullptr);
    rawSocket = ops.socket(2, 3, 1);
    ops.ioctl(rawSocket, SIOCSIFADEV, const_cast<char*>("teth0"));
    setAddress(SIOCSIFADDR, ip(10, 0, 0, 5));
    setAddress(SIOCSIFNETMASK, ip(255, 255, 255, 0));
    addRoute(ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0);
    addRoute(ip(10, 1, 0, 0), ip(255, 255, 0, 0), ip(10, 0, 0, 9));
    ip_mreq m{ip(224, 1, 2, 3), ip(10, 0, 0, 5)};
    ops.setsockopt(rawSocket, 0, IP_ADD_MEMBERSHIP, &m, sizeof m);
    arpreq r{};
    r.arp_pa.sa_family = 2;
    uint32_t peer = ip(10, 0, 0, 9);
    memcpy(r.arp_pa.sa_data + 2, &peer, 4);
    r.arp_ha.sa_family = 1;
    memcpy(r.arp_ha.sa_data, "\x02\xAA\x00\x00\x00\x09", 6);
    r.arp_flags = ATF_PERM;
    ops.ioctl(rawSocket, SIOCSARP, &r);
    HostedProm::passIdleTicks();
}

// What the stack sent completes.
void completeSent() {
    while (!eth->inFlight.empty())
        testeth::complete(*eth);
    eth->sent.clear();
}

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
    boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The wire completes what the stack sends while the clock moves.
    for (uint32_t left = data[0] == 0xFF ? 31000 : data[0]; left;) {
        uint32_t slice = left < sliceMs ? left : sliceMs;
        HostedBoard::stepMilliseconds(slice);
        left -= slice;
        completeSent();
    }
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
