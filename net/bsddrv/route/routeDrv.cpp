// The driver "RoutingTable": the radix tree, the routing tables, the routing
// socket, the interface layer and the software interrupts, exported through
// `nf`; its publish function publishes "IfNet" with it.
#include "net/bsd/env/bsd_kvm.h"
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/radix.h"
#include "net/bsd/sys/raw_cb.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "net/bsddrv/route/ifnetDrv.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
constexpr unsigned addSymbolCode = 201;  // "bsdEnv": add a debugger variable name
constexpr uint8_t symbolTypeData = 2;

EXPORT_DATA_TABLE_INSTANCE(nf, NF_SLOTS, nf)

// Records belong to their registrant and are never copied.
struct bsd_kvm_symbol symbols[] = {
    {"_ifnet", symbolTypeData, 0, nullptr},
    {"_rtstat", symbolTypeData, 0, nullptr},
    {"_rt_tables", symbolTypeData, 0, nullptr},
};

void registerSymbols() {
    symbols[0].value = reinterpret_cast<uintptr_t>(&ifnet);
    symbols[1].value = reinterpret_cast<uintptr_t>(&rtstat);
    symbols[2].value = reinterpret_cast<uintptr_t>(&rt_tables[0]);
    KoralDriver* env = Koral_driverLookup("bsdEnv");
    if (env == nullptr || env->control == nullptr)
        return;
    for (struct bsd_kvm_symbol& s : symbols) {
        s.next = nullptr;
        env->control(0, addSymbolCode, &s);
    }
}

void init_0(void*) { ifinit(nullptr); }
// The route domain, registered with "SockDomainReg" when it is there.
void init_1(void*) {
    KoralDriver* registry = Koral_driverLookup("SockDomainReg");
    if (registry && registry->open)
        registry->open(1, &routedomain, nullptr, &_sol_table);
}
void init_2(void*) {
    route_init();
    inet_libinit();
}
void init_3(void*) { loopattach(nullptr); }

int routetab_init() {
    sol_libinit();
    if_zero_statics();
    netisr_zero_statics();
    rn_reset();
    route_zero_statics();
    raw_init();
    registerSymbols();
    bsdenv_libinit();
    net_libinit();
    bsdenv_initf(init_0, nullptr, 0);
    bsdenv_initf(init_1, nullptr, 1);
    bsdenv_initf(init_2, nullptr, 2);
    bsdenv_initf(init_3, nullptr, 3);
    return 0;
}
int routetab_start() { return 0; }
int routetab_open(unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; }
int routetab_control(int, unsigned, void*) { return -1; }
int routetab_close(int) { return 0; }

ExportingDriver routingTable = {
    {"RoutingTable", nullptr, routetab_init, routetab_start, routetab_open, routetab_control, routetab_close,
     nullptr, nullptr, nullptr, 0},
    const_cast<struct nf*>(&nf),
};

void route_publish(PromInterface* area) {
    Koral_driverInitialize(area);
    Koral_driverPublish(&routingTable.driver);
    ifnet_publish();
}
}  // namespace

PromKernelPublish routePublishRecord PROM_PUBLISH_AT(PublishOrder::Routing)(route_publish);
