/*
 * Boots the hosted PROM with the stack on it and lets fuzz targets configure and drive it. boot
 * has to run first: it powers on, takes the port, has the socket driver fill ops and opens the raw
 * socket. The address, route and ARP setters then pass their requests to ops.ioctl on that socket.
 * step moves virtual time and has completeSent finish outgoing frames after each slice.
 */
#include "net/linux/tests/FuzzBoard.h"
#include <string.h>
#include "net/linux/include/ip.h"
#include "net/linux/include/route.h"
#include "net/linux/tests/ArpRequest.h"
#include "platform/hosted/HostedBoard.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromVariant.h"
#include "prom/kernel/tests/HostedProm.h"

void configIP(void*) {}  // BOOTP is not the fuzz targets'

namespace fuzzboard {

sock_ops ops;
testeth::Port* eth;
int rawSocket = -1;

namespace {
alignas(8) uint8_t workArea[24 << 20];
alignas(8) uint8_t instructionArea[64 << 10];
alignas(8) uint8_t promDbArea[PromVariant::promDbAreaSize];
PromInterface area;
VexMemory segment;
constexpr uint32_t sliceMs = 50;

void setAddress(unsigned command, uint32_t addr) {
    ifreq ifr{};
    strcpy(ifr.ifr_ifrn.ifrn_name, "teth0");
    ifr.ifr_ifru.ifru_addr.sa_family = 2;
    // A sockaddr_in keeps its address two bytes in, behind the port.
    memcpy(ifr.ifr_ifru.ifru_addr.sa_data + 2, &addr, 4);
    ops.ioctl(rawSocket, command, &ifr);
}
}  // namespace

uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

void boot(uint32_t address, uint32_t mask) {
    HostedProm::powerOnAndPublish(area, segment,
                                  {workArea, sizeof workArea, instructionArea, sizeof instructionArea, promDbArea,
                                   sizeof promDbArea});
    eth = &testeth::port("teth0");
    Exception::unmask_all_ext_interrupts();
    BootAdm::init();
    Koral_driverLookup("sockDrv")->open(1, &ops, nullptr, nullptr);
    rawSocket = ops.socket(2, 3, 1);
    ops.ioctl(rawSocket, SIOCSIFADEV, const_cast<char*>("teth0"));
    setAddress(SIOCSIFADDR, address);
    setAddress(SIOCSIFNETMASK, mask);
    addRoute(address & mask, mask, 0);
    HostedProm::passIdleTicks();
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

void addPermanentArp(uint32_t address, const uint8_t (&mac)[6]) {
    arpreq r = arpRequest(address, mac, ATF_PERM);
    ops.ioctl(rawSocket, SIOCSARP, &r);
}

void completeSent() {
    while (!eth->inFlight.empty())
        testeth::complete(*eth);
    // The port outlives a single input, so the kept frames would pile up over a run.
    eth->sent.clear();
}

void step(uint32_t ms) {
    for (uint32_t left = ms; left;) {
        // 120 ms runs as slices of 50, 50 and 20; 0 runs none.
        uint32_t slice = left < sliceMs ? left : sliceMs;
        HostedBoard::stepMilliseconds(slice);
        left -= slice;
        completeSent();
    }
}

}  // namespace fuzzboard
