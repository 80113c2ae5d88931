// hosted_netboot: the netboot PROM's BSD stack (bsdEnv, the socket layer,
// "sockDrv", "RoutingTable" with "IfNet", "ifEthGlue") with the test domain as
// a Linux process, its Ethernet ports on taps, driven by the test control
// (platform/hosted/prom/TestControl.h) with the services below. See
// HostedPromProgram.h for the options.
//
//   ctl LINE...      a line for "netbootControl" (NetbootControl.cpp): init,
//                    address, send HEX, sendip HEX, arp MAC
//   channels         eth0's open channels: "| ip N arp N"
//   flags NAME       a socket client's flags of NAME over "sockDrv": "| 0x..."
//   mtu NAME         a socket client's mtu of NAME
//   setmtu NAME N    SIOCSIFMTU through "BsdSock"
//   join MAC, leave MAC   SIOCADDMULTI, SIOCDELMULTI of a link-level group on eth0
//   delay MS         eth0's port holds every sent frame MS milliseconds
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "net/bsd/routing/nf.h"
#include "platform/hosted/TapEthernet.h"
#include "platform/hosted/prom/HostedPromProgram.h"
#include "platform/hosted/prom/TapPorts.h"
#include "platform/hosted/prom/TestControl.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/SockOps.h"

// BOOTP is no part of this program: the scenario brings eth0 up itself.
void configIP(void*) {}

namespace {
alignas(8) uint8_t workArea[16 << 20];
alignas(8) uint8_t instructionArea[256 << 10];
alignas(8) uint8_t promDbArea[16 << 10];

constexpr uint16_t ipProto = 0x0008, arpProto = 0x0608;  // 0x0800 and 0x0806 in frame byte order
constexpr unsigned controlRunLine = 1, controlArrived = 2;

KoralDriver* control() { return Koral_driverLookup("netbootControl"); }

struct ifnet* eth0() {
    auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("RoutingTable"));
    return owner ? static_cast<const struct nf*>(owner->exports)->ifunit("eth0") : nullptr;
}

int ctl(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    KoralDriver* c = control();
    return c ? c->control(0, controlRunLine, const_cast<char*>(line.c_str())) : -1;
}

int channels(int, char**) {
    TapEthernet* port = TapPorts::port(0);
    if (port == nullptr)
        return -1;
    TestControl::reply("ip %d arp %d", port->users().find(ipProto) != nullptr,
                       port->users().find(arpProto) != nullptr);
    return 0;
}

int clientIoctl(unsigned request, const char* name, ClientIfreq* r) {
    int s = KoralDriverSocket_socket(2, 2, 0);
    if (s < 0)
        return s;
    memset(r, 0, sizeof *r);
    strncpy(r->name, name, sizeof r->name - 1);
    int answer = KoralDriverSocket_ioctl(s, request, r);
    KoralDriverSocket_close(s);
    return answer;
}

// A client's flags (0x8913) or MTU (0x8921) of the interface argv[1].
int clientValue(unsigned request, int argc, char** argv) {
    ClientIfreq r;
    int answer = argc == 2 ? clientIoctl(request, argv[1], &r) : -1;
    if (answer == 0)
        TestControl::reply(request == 0x8913 ? "0x%x" : "%d", request == 0x8913 ? r.flags : r.value);
    return answer;
}
int flags(int argc, char** argv) { return clientValue(0x8913, argc, argv); }
int mtu(int argc, char** argv) { return clientValue(0x8921, argc, argv); }

int bsdIoctl(u_long request, struct ifreq* ifr) {
    SocketOpTable* ops = nullptr;
    KoralDriver* sock = Koral_driverLookup("BsdSock");
    if (sock == nullptr || sock->open(1, &ops, nullptr, nullptr) < 0 || ops == nullptr)
        return -1;
    int s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return s;
    int answer = ops->sock_ioctl(s, request, ifr);
    ops->sock_close(s);
    return answer;
}

int setmtu(int argc, char** argv) {
    if (argc != 3)
        return -1;
    struct ifreq ifr = {};
    strncpy(ifr.ifr_name, argv[1], IFNAMSIZ - 1);
    ifr.ifr_mtu = atoi(argv[2]);
    return bsdIoctl(SIOCSIFMTU, &ifr);
}

int membership(u_long request, int argc, char** argv) {
    struct ifreq ifr = {};
    strncpy(ifr.ifr_name, "eth0", IFNAMSIZ);
    auto* sdl = reinterpret_cast<struct sockaddr_dl*>(&ifr.ifr_addr);
    sdl->sdl_len = sizeof(struct sockaddr);
    sdl->sdl_family = AF_LINK;
    sdl->sdl_alen = 6;
    if (argc != 2 || !parseMac(argv[1], reinterpret_cast<uint8_t*>(LLADDR(sdl))))
        return -1;
    return bsdIoctl(request, &ifr);
}
int join(int argc, char** argv) { return membership(SIOCADDMULTI, argc, argv); }
int leave(int argc, char** argv) { return membership(SIOCDELMULTI, argc, argv); }

int delay(int argc, char** argv) {
    TapEthernet* port = TapPorts::port(0);
    if (argc != 2 || port == nullptr)
        return -1;
    TapImpairmentSettings settings;
    settings.delayPercent = 100;
    settings.delayMicros = uint64_t(atoi(argv[1])) * 1000;
    port->impair(settings);
    return 0;
}

TestControl::ServiceRecord services[] = {
    {"ctl", ctl, "ctl init | address | send HEX | sendip HEX | arp MAC"},
    {"channels", channels, "channels"},
    {"flags", flags, "flags NAME"},
    {"mtu", mtu, "mtu NAME"},
    {"setmtu", setmtu, "setmtu NAME MTU"},
    {"join", join, "join MAC"},
    {"leave", leave, "leave MAC"},
    {"delay", delay, "delay MS"},
};

void printCounters() {
    struct ifnet* ifp = eth0();
    if (ifp == nullptr)
        return;
    KoralDriver* c = control();
    const struct {
        const char* name;
        unsigned long value;
    } counters[] = {
        {"flags", u_short(ifp->if_flags)}, {"ibytes", ifp->if_ibytes},   {"imcasts", ifp->if_imcasts},
        {"noproto", ifp->if_noproto},      {"obytes", ifp->if_obytes},   {"omcasts", ifp->if_omcasts},
        {"snd", u_long(ifp->if_snd.ifq_len)}, {"drops", u_long(ifp->if_snd.ifq_drops)},
        {"arrived", c ? u_long(c->control(0, controlArrived, nullptr)) : 0},
    };
    for (auto& counter : counters)
        TestControl::reply("%s %lu", counter.name, counter.value);
}
}  // namespace

int main(int argc, char** argv) {
    TestControl::setCounters(printCounters);
    return HostedPromProgram::run(argc, argv,
                                  {workArea, sizeof workArea, instructionArea, sizeof instructionArea, promDbArea,
                                   sizeof promDbArea});
}
