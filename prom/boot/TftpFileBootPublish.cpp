// Publishes "TftpFileBoot" in the image's publish order.
#include "prom/boot/TftpFileBoot.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace TftpFileBoot {
namespace {
KoralDriver record;
PromKernelPublish publishRecord PROM_PUBLISH_AT(PublishOrder::TftpFileBoot)(publish);
}  // namespace

void publish(PromInterface*) {
    record.driverName = driverTag;
    record.control = control;
    Koral_driverPublish(&record);
}
}  // namespace TftpFileBoot
