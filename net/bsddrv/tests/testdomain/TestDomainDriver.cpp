// "testDomain": registers the test domain (family 2) with "SockDomainReg"
// at bring-up level 1, as the internet domain does.
#include "net/bsd/env/bsdenv.h"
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

int init() {
    bsdenv_libinit();
    testdomain_reset();
    bsdenv_initf(registerDomain, nullptr, 1);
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
