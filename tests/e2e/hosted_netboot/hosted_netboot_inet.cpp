// hosted_netboot_inet: the netboot PROM's BSD stack with its internet drivers
// ("IPv4Drv", "InetProtos") and the Ifconfig command as a Linux process, its
// Ethernet ports on taps, driven by the test control
// (platform/hosted/prom/TestControl.h) with the services below. See
// HostedPromProgram.h for the options. `counters` prints the stack's
// statistics (StackCounters.cpp); the services of the other files here run
// sockets (SocketServices.cpp, UdpServices.cpp) and routes (RouteServices.cpp).
//
//   ifconfig WORDS...     Ifconfig with the words, as BOOTP calls it; its answer
//   ping SOURCE DEST      an ICMP echo request handed to eth0's output with its
//                         route, as IP output will
#include <string.h>
#include "net/bsd/netinet/in.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/routing/nf.h"
#include "tests/e2e/hosted_netboot/NetbootServices.h"
#include "platform/hosted/prom/HostedPromProgram.h"
#include "platform/hosted/prom/TestControl.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/InternetChecksum.h"
#include "prom/driverapi/KoralDriverApi.h"

// BOOTP is no part of this program: the scenario runs its vectors itself.
void configIP(void*) {}

namespace {
alignas(8) uint8_t workArea[16 << 20];
alignas(8) uint8_t instructionArea[256 << 10];
alignas(8) uint8_t promDbArea[16 << 10];

const struct nf* routing() {
    auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("RoutingTable"));
    return owner ? static_cast<const struct nf*>(owner->exports) : nullptr;
}

// The mbuf pool of "bsdEnv" (its export word 11), for a datagram built here.
struct mb_data* pool() {
    auto* env = reinterpret_cast<const uint32_t*>(Koral_driverLookup("bsdEnv"));
    return env ? reinterpret_cast<struct mb_data*>(env[11]) : nullptr;
}

int ifconfig(int argc, char** argv) {
    int answer = Ifconfig(argc - 1, argv + 1);
    TestControl::reply("%d", answer);
    return 0;
}

int ping(int argc, char** argv) {
    uint32_t source, destination;
    const struct nf* nf = routing();
    struct mb_data* mbp = pool();
    if (argc != 3 || nf == nullptr || mbp == nullptr ||
        !parseDottedAddress(argv[1], reinterpret_cast<uint8_t*>(&source)) ||
        !parseDottedAddress(argv[2], reinterpret_cast<uint8_t*>(&destination)))
        return -1;
    struct ifnet* ifp = nf->ifunit("eth0");
    if (ifp == nullptr)
        return -1;
    struct mbuf* m = (mbp->m_gethdr)(M_DONTWAIT, MT_DATA);
    if (m == nullptr)
        return -1;
    constexpr int length = 20 + 8 + 16;
    uint8_t* p = mtod(m, uint8_t*);
    memset(p, 0, length);
    p[0] = 0x45;
    p[2] = 0, p[3] = length;
    p[8] = 64;
    p[9] = 1;
    memcpy(p + 12, &source, 4);
    memcpy(p + 16, &destination, 4);
    uint16_t sum = internetChecksum(p, 20);
    p[10] = uint8_t(sum >> 8), p[11] = uint8_t(sum);
    p[20] = 8;  // echo request
    p[25] = 1;  // identifier 0, sequence 1
    memcpy(p + 28, "bsdinet ping 123", 16);
    sum = internetChecksum(p + 20, 24);
    p[22] = uint8_t(sum >> 8), p[23] = uint8_t(sum);
    m->m_len = m->m_pkthdr.len = length;
    struct sockaddr_in dst = in_sockaddr(destination);
    struct rtentry* rt = nf->rtalloc1(sintosa(&dst), 1, 0);
    int answer = ifp->if_output(ifp, m, sintosa(&dst), rt);
    if (rt)
        nf->rtfree(rt);
    TestControl::reply("%d", answer);
    return 0;
}

TestControl::ServiceRecord services[] = {
    {"ifconfig", ifconfig, "ifconfig WORDS..."},
    {"ping", ping, "ping SOURCE DEST"},
};
}  // namespace

int main(int argc, char** argv) {
    TestControl::setCounters(NetbootServices::printCounters);
    return HostedPromProgram::run(argc, argv,
                                  {workArea, sizeof workArea, instructionArea, sizeof instructionArea, promDbArea,
                                   sizeof promDbArea});
}
