// "testDomain": registers the test domain (family 2) with "SockDomainReg"
// at bring-up level 1, as the internet domain does. Built with
// TEST_DOMAIN_ROUTED, the domain also gets a routing table from
// "RoutingTable" (plain rn_inithead) and, at level 3, the interface "eth0"
// with the address 10.1.2.3/24 and its interface route.
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/socket/sol.h"
#include "net/bsddrv/tests/testdomain/TestDomain.h"
#include "net/bsddrv/tests/testdomain/TestEth0.h"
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
TestEth0 eth0;

void attachInterface(void*) { eth0.attach(); }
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
