// The publisher of the "bsdEnv" driver object.
#include "net/bsd/env/bsdenv.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

void bsdenvPublish(PromInterface* area) {
    Koral_driverInitialize(area);
    // The kernel interface is fixed up before the record is published, so whoever looks up
    // "bsdEnv" finds that step already done.
    Koral_driverFixupKernelInterface(area);
    Koral_driverPublish(&bsdEnvDrv.driver);
}

PromKernelPublish bsdenvPublishRecord PROM_PUBLISH_AT(PublishOrder::BsdEnvironment)(bsdenvPublish);
