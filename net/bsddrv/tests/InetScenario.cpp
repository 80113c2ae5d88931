// Test images only: takes BOOTP's place at the stack's last start-up level
// (the image links with --wrap=_Z8configIPPv, so the stack's post of
// `configIP` reaches this function) and runs the vectors BOOTP hands Ifconfig
// after a reply: lo0, then eth0 with its broadcast address and mask. The
// address comes from INET_SCENARIO_ADDRESS, the broadcast address and mask
// from INET_SCENARIO_BROADCAST and INET_SCENARIO_MASK (dotted texts). Then a
// TCP echo listens on port 7.
#include "net/bsddrv/tests/TcpPump.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
int run(char** argv, int argc) {
    int answer = Ifconfig(argc, argv);
    Koral_driverPrintf("INETSCENARIO: Ifconfig");
    for (int i = 0; i < argc; ++i)
        Koral_driverPrintf(" %s", argv[i]);
    Koral_driverPrintf(" answers %d\n", answer);
    return answer;
}

int listenEcho() {
    int s = KoralDriverSocket_socket(2, 1, 0);
    if (s < 0)
        return s;
    KoralSockAddr any = {2, 7 << 8, 0, {}};
    int answer = KoralDriverSocket_bind(s, &any, sizeof any);
    if (answer >= 0)
        answer = KoralDriverSocket_listen(s, 5);
    if (answer >= 0)
        answer = TcpPump::serve(s, TcpPump::echo, 0, true);
    return answer;
}
}  // namespace

extern "C" void __wrap__Z8configIPPv(void*) {
    char lo0[] = "lo0", eth0[] = "eth0", inet[] = "inet", loopback[] = "127.0.0.1";
    char address[] = INET_SCENARIO_ADDRESS, broadcastWord[] = "broadcast", broadcast[] = INET_SCENARIO_BROADCAST;
    char netmaskWord[] = "netmask", mask[] = INET_SCENARIO_MASK;
    char* loopbackVector[] = {lo0, inet, loopback, nullptr};
    char* portVector[] = {eth0, inet, address, broadcastWord, broadcast, netmaskWord, mask, nullptr};
    int answers = run(loopbackVector, 3) | run(portVector, 7);
    Koral_driverPrintf("INETSCENARIO: configured %s\n", answers == 0 ? "ok" : "WRONG");
    Koral_driverPrintf("INETSCENARIO: TCP echo on port 7 answers %d\n", listenEcho());
}
