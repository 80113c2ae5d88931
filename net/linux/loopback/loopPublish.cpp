// The "lo" driver's place in the publish list.
#include "net/linux/loopback/loopback.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

PromKernelPublish loopPublish PROM_PUBLISH_AT(PublishOrder::Loopback)(loop_publish);
