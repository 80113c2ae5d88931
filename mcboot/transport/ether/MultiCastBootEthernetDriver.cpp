/*
 * Registers the Ethernet shell's publish function with the kernel at its PublishOrder place.
 */
#include "mcboot/transport/ether/MultiCastBootEthernetDriver.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
PromKernelPublish kernelPublish PROM_PUBLISH_AT(PublishOrder::MultiCastBootEthernet)(
    MultiCastBootEthernetDriver::publish);
}
