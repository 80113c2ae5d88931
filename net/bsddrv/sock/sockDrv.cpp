// The drivers "SockDomainReg" (domains and the `sol` table) and "BsdSock"
// (the socket call table), published from one object.
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/socket/socktab.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
// An earlier "BsdSock" table, overwritten with this object's calls at init.
SocketOpTable* old_ops;

// Runs at level 0, so the domain layer is up before the routing driver's level 1 step opens
// "SockDomainReg" to add its own domain.
void init_0(void*) {
    init_maxsockets();
    domaininit(nullptr);
    sd_init();
    domainstart(nullptr);
}

// Level 4 comes after the routing steps at levels 0 to 3. configIP is posted as a signal, not
// called from this step.
void init_4(void*) { Koral_driverSendSignal(configIP, nullptr); }

int sdom_init() {
    // The domain statics are cleared before init_0 is registered; clearing them after a domain had
    // joined would lose it.
    uipc_domain_zero_statics();
    sockfree = nullptr;
    bsdenv_libinit();
    sol_libinit();
    net_libinit();
    bsdenv_initf(init_0, nullptr, 0);
    bsdenv_initf(init_4, nullptr, 4);
    return 0;
}
int sdom_start() { return 0; }

// Mode 1: hands out `sol` and adds the caller's domain.
int sdom_open(unsigned mode, void* domain, KoralDriver::OpenCallback, void* table) {
    if (mode != 1)
        return -1;
    // A null table is accepted: the caller then only adds its domain.
    if (table)
        *static_cast<const struct sol**>(table) = &sol;
    net_add_domain(domain);
    return 0;
}
int sdom_control(int, unsigned, void*) { return -1; }
int sdom_close(int) { return 0; }

int sockInit() {
    // Set only when an earlier "BsdSock" handed out its table at publish. Overwriting that table
    // in place redirects callers who already hold its address; clearing the pointer makes a second
    // init skip this.
    if (old_ops) {
        *old_ops = sock_ops;
        old_ops = nullptr;
        Koral_driverPrintf("overriding old sock ops\n");
    }
    return 0;
}
int sockStart() { return 0; }

int sockOpen(unsigned mode, void* table, KoralDriver::OpenCallback, void*) {
    if (mode != 1 || table == nullptr)
        return -1;
    *static_cast<SocketOpTable**>(table) = &sock_ops;
    return 1;
}
int sockControl(int, unsigned, void*) { return -1; }
int sockClose(int) { return 0; }

ExportingDriver sdomDrv = {
    {"SockDomainReg", nullptr, sdom_init, sdom_start, sdom_open, sdom_control, sdom_close, nullptr, nullptr,
     nullptr, 0},
    const_cast<struct sol*>(&sol),
};
KoralDriver bsdSockDrv = {"BsdSock", nullptr, sockInit, sockStart, sockOpen, sockControl, sockClose,
                          nullptr,   nullptr, nullptr,  0};

void sockDrvPublish(PromInterface* area) {
    Koral_driverInitialize(area);
    Koral_driverPublish(&sdomDrv.driver);
    // The lookup has to come before this object's own "BsdSock" is published, or it could find
    // that record and leave old_ops pointing at sock_ops itself.
    KoralDriver* earlier = Koral_driverLookup("BsdSock");
    if (earlier && earlier->open(1, &old_ops, nullptr, nullptr) < 0)
        old_ops = nullptr;
    Koral_driverPublish(&bsdSockDrv);
}
}  // namespace

PromKernelPublish sockDrvPublishRecord PROM_PUBLISH_AT(PublishOrder::Sockets)(sockDrvPublish);
