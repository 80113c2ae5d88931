// The driver "ifEthGlue": binds the stack's interface layer to the PROM's
// Ethernet drivers (its ports are made at bring-up level 3).
#include "net/bsd/env/bsdenv.h"
#include "net/bsddrv/ethglue/ifEthGlue.h"
#include "net/bsd/routing/infcns.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
// The stub tables are bound first, since bsdenv_initf is itself called through one of them. The
// ports are not made here: ifEthGlue_start is only registered for level 3, and the receive queue
// is already empty when it runs.
int ifEthGlue_init() {
    bsdenv_libinit();
    inet_libinit();
    net_libinit();
    ifnetfunc_init();
    ifEthGlue_reset();
    bsdenv_initf(ifEthGlue_start, nullptr, 3);
    return 0;
}
// Open, control and close are all refused; the driver's work hangs on its init alone, so its start
// slot is null.
int ifEthGlue_open(unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; }
int ifEthGlue_control(int, unsigned, void*) { return -1; }
int ifEthGlue_close(int) { return -1; }

KoralDriver ifEthGlueDriver = {"ifEthGlue", nullptr, ifEthGlue_init, nullptr, ifEthGlue_open, ifEthGlue_control,
                               ifEthGlue_close, nullptr, nullptr, nullptr, 0};

void ifEthGlueDrv_publish(PromInterface* area) {
    Koral_driverInitialize(area);
    Koral_driverPublish(&ifEthGlueDriver);
}
}  // namespace

PromKernelPublish ifEthGluePublishRecord PROM_PUBLISH_AT(PublishOrder::EthernetGlue)(ifEthGlueDrv_publish);
