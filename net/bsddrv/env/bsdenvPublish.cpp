// The "bsdEnv" driver object: its record with the five export words and its
// publish function.
#include "net/bsd/env/bsdenv.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

BsdEnvDriver bsdEnvDrv = {
    {"bsdEnv", nullptr, bsdenv_init, bsdenv_start, bsdenv_open, bsdenv_control, bsdenv_close, nullptr, nullptr,
     nullptr, 0},
    &mb_data,
    &_bsdENVgruuk_callout1,
    &_bsdENVgruuk_callout2,
    &_bsdENVgruuk_timerwrapper,
    &funcs,
};

void bsdenvPublish(PromInterface* area) {
    Koral_driverInitialize(area);
    Koral_driverFixupKernelInterface(area);
    Koral_driverPublish(&bsdEnvDrv.driver);
}

PromKernelPublish bsdenvPublishRecord PROM_PUBLISH_AT(PublishOrder::BsdEnvironment)(bsdenvPublish);
