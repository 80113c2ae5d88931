// "testDomain": registers the test domain (family 2) with "SockDomainReg"
// at bring-up level 1, as the internet domain does. Built with
// TEST_DOMAIN_ROUTED, the domain also gets a routing table from
// "RoutingTable" (plain rn_inithead) and, at level 3, the interface "eth0"
// with the address 10.1.2.3/24 and its interface route.
#include <string.h>
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/route.h"
#include "net/bsddrv/exports/nf.h"
#include "net/bsddrv/exports/sol.h"
#include "net/bsddrv/tests/testdomain/TestDomain.h"
#include "net/bsddrv/tests/testdomain/TestDomainControl.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
KoralDriver record;

void registerDomain(void*) {
    KoralDriver* registry = Koral_driverLookup("SockDomainReg");
    if (registry)
        registry->open(1, &testdomain, nullptr, &_sol_table);
}

#ifdef TEST_DOMAIN_ROUTED
struct ifnet eth0;
struct sockaddr_in eth0Address, eth0Mask;
struct ifaddr eth0Record;

struct sockaddr_in inet(uint32_t networkOrder) {
    struct sockaddr_in sin = {};
    sin.sin_len = sizeof sin;
    sin.sin_family = AF_INET;
    sin.sin_addr = networkOrder;
    return sin;
}

int discard(struct ifnet*, struct mbuf*, struct sockaddr*, struct rtentry*) { return 0; }

void attachInterface(void*) {
    memset(&eth0, 0, sizeof eth0);
    eth0.if_name = "eth";
    eth0.if_type = IFT_ETHER;
    eth0.if_mtu = 1500;
    eth0.if_flags = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
    eth0.if_output = discard;
    eth0.if_snd.ifq_maxlen = 50;
    if_attach(&eth0);
    eth0Address = inet(0x0302010A);
    eth0Mask = inet(0x00FFFFFF);
    eth0Record = {};
    eth0Record.ifa_addr = reinterpret_cast<struct sockaddr*>(&eth0Address);
    eth0Record.ifa_netmask = reinterpret_cast<struct sockaddr*>(&eth0Mask);
    eth0Record.ifa_ifp = &eth0;
    eth0Record.ifa_refcnt = 1;
    TAILQ_INSERT_TAIL(&eth0.if_addrhead, &eth0Record, ifa_link);
    rtinit(&eth0Record, RTM_ADD, 0);
}
#endif

int init() {
    bsdenv_libinit();
    testdomain_reset();
    bsdenv_initf(registerDomain, nullptr, 1);
#ifdef TEST_DOMAIN_ROUTED
    net_libinit();
    testdomain.dom_rtattach = rn_inithead;
    testdomain.dom_rtoffset = 32;
    testdomain.dom_maxrtkey = sizeof(struct sockaddr_in);
    bsdenv_initf(attachInterface, nullptr, 3);
#endif
    return 0;
}

int control(int, unsigned code, void*) {
    if (code != testDomainComplete)
        return -1;
    testdomain_complete_connections();
    return 0;
}

void publish(PromInterface* area) {
    Koral_driverInitialize(area);
    record.driverName = "testDomain";
    record.init = init;
    record.control = control;
    Koral_driverPublish(&record);
}
}  // namespace

PromKernelPublish testDomainPublishRecord PROM_PUBLISH_AT(PublishOrder::InetProtos)(publish);
