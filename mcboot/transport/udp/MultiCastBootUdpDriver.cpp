/*
 * Registers the UDP driver's publish function at its slot in the publish order.
 */
#include "mcboot/transport/udp/MultiCastBootUdpDriver.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
PromKernelPublish kernelPublish PROM_PUBLISH_AT(PublishOrder::MultiCastBootUdp)(MultiCastBootUdpDriver::publish);
}
