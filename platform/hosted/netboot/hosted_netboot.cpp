// hosted_netboot TAP MAC: the netboot PROM's BSD stack as a Linux program on
// the hosted board in real time, its "eth0" a port on the tap TAP with the
// address MAC, the test domain for sockets and a control on standard input.
// Lines handled here: "delay MS" (the port holds every sent frame MS
// milliseconds), "flags NAME" and "mtu NAME" (a socket client's view over
// "sockDrv"), "setmtu NAME N", "join MAC" and "leave MAC" (requests through
// "BsdSock"), "channels" (eth0's open channels), "quit". Every other line goes
// to "netbootControl". Lives at most 300 s.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsddrv/exports/SocketOpTable.h"
#include "platform/hosted/HostedPromProgram.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"

// BOOTP is not part of this program: the scenario sets eth0 up itself.
void configIP(void*) { printf("configIP: not started\n"); }

namespace {
constexpr uint64_t lifetimeMicros = 300ull * 1000000;
constexpr uint16_t ipProto = 0x0008, arpProto = 0x0608;  // 0x0800 and 0x0806 in frame byte order

TapEthernet* port;

struct ClientIfreq {
    char name[16];
    union {
        uint16_t flags;
        int value;
        char bytes[16];
    };
};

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

int membership(u_long request, const char* macText) {
    struct ifreq ifr = {};
    strncpy(ifr.ifr_name, "eth0", IFNAMSIZ);
    auto* sdl = reinterpret_cast<struct sockaddr_dl*>(&ifr.ifr_addr);
    sdl->sdl_len = sizeof(struct sockaddr);
    sdl->sdl_family = AF_LINK;
    sdl->sdl_alen = 6;
    if (!parseMac(macText, reinterpret_cast<uint8_t*>(LLADDR(sdl))))
        return -1;
    return bsdIoctl(request, &ifr);
}

bool command(const char* line) {
    ClientIfreq r;
    if (strncmp(line, "delay ", 6) == 0) {
        TapImpairmentSettings settings;
        settings.delayPercent = 100;
        settings.delayMicros = uint64_t(atoi(line + 6)) * 1000;
        port->impair(settings);
        printf("delay: set\n");
    } else if (strncmp(line, "flags ", 6) == 0) {
        int answer = clientIoctl(0x8913, line + 6, &r);
        printf("flags %s: %d 0x%x\n", line + 6, answer, answer == 0 ? r.flags : 0);
    } else if (strncmp(line, "mtu ", 4) == 0) {
        int answer = clientIoctl(0x8921, line + 4, &r);
        printf("mtu %s: %d %d\n", line + 4, answer, answer == 0 ? r.value : 0);
    } else if (strncmp(line, "setmtu ", 7) == 0) {
        struct ifreq ifr = {};
        char name[IFNAMSIZ] = {};
        int mtu = 0;
        if (sscanf(line + 7, "%15s %d", name, &mtu) == 2) {
            strncpy(ifr.ifr_name, name, IFNAMSIZ);
            ifr.ifr_mtu = mtu;
            printf("setmtu %s: %d\n", name, bsdIoctl(SIOCSIFMTU, &ifr));
        }
    } else if (strncmp(line, "join ", 5) == 0) {
        printf("join: %d\n", membership(SIOCADDMULTI, line + 5));
    } else if (strncmp(line, "leave ", 6) == 0) {
        printf("leave: %d\n", membership(SIOCDELMULTI, line + 6));
    } else if (strcmp(line, "channels") == 0) {
        printf("channels: ip %d arp %d\n", port->users().find(ipProto) != nullptr,
               port->users().find(arpProto) != nullptr);
    } else if (strcmp(line, "quit") == 0) {
        return false;
    } else {
        KoralDriver* control = Koral_driverLookup("netbootControl");
        if (control == nullptr || control->control(0, 1, const_cast<char*>(line)) < 0)
            printf("control: refused\n");
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    uint8_t mac[6];
    if (argc != 3 || !parseMac(argv[2], mac)) {
        fprintf(stderr, "usage: hosted_netboot TAP MAC\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    port = HostedPromProgram::start(argv[1], mac);
    if (port == nullptr)
        return 1;
    HostedPromProgram::run(command, lifetimeMicros);
    return 0;
}
