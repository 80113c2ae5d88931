// The "Inet" driver's place in the publish list.
#include "net/linux/include/af_inet.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

PromKernelPublish afiPublishRecord PROM_PUBLISH_AT(PublishOrder::Inet)(afinet_publish);
