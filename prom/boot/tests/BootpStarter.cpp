// Test images only: a driver whose start posts the BOOTP run, as the stack's
// last start-up level does, for a PROM built without a stack.
#include "prom/boot/BpiControl.h"
#include "prom/driverapi/StartSignalDriver.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
KoralDriver starter;

void publishStarter(PromInterface*) {
    publishStartSignalDriver<configIP>(starter, "BootpStarter");
}

PromKernelPublish starterRecord PROM_PUBLISH_AT(PublishOrder::EthernetGlue)(publishStarter);
}  // namespace
