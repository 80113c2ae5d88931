// Test images only: a driver whose start posts the BOOTP run, as the stack's
// last start-up level does, for a PROM built without a stack.
#include "prom/boot/BpiControl.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
KoralDriver starter;

int startBootp() {
    Koral_driverSendSignal(configIP, nullptr);
    return 0;
}

void publishStarter(PromInterface*) {
    starter.driverName = "BootpStarter";
    starter.start = startBootp;
    Koral_driverPublish(&starter);
}

PromKernelPublish starterRecord PROM_PUBLISH_AT(PublishOrder::EthernetGlue)(publishStarter);
}  // namespace
