// The socket driver's place in the publish list.
#include "net/linux/sockdrv/SockDrv.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

PromKernelPublish pkPublishRecord PROM_PUBLISH_AT(PublishOrder::LinuxSockets)(sock_publish);
