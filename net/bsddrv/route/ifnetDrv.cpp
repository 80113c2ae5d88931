// The driver "IfNet": the Ethernet layer's entries, exported through `infcns`.
#include "net/bsddrv/route/ifnetDrv.h"
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/routing/infcns.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
// Publishes a driver record that mainly carries a pointer: open and control refuse with -1, and
// the Ethernet layer is reached through the record's `infcns` exports.
EXPORT_TABLE_INSTANCE(infcns, INFCNS_SLOTS, infcns)

int ifnet_init() {
    bsdenv_libinit();
    return 0;
}
int ifnet_start() { return 0; }
int ifnet_open(unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; }
int ifnet_control(int, unsigned, void*) { return -1; }
int ifnet_close(int) { return 0; }

ExportingDriver ifnetDriver = {
    {"IfNet", nullptr, ifnet_init, ifnet_start, ifnet_open, ifnet_control, ifnet_close, nullptr, nullptr, nullptr, 0},
    const_cast<struct infcns*>(&infcns),
};
}  // namespace

// Koral_driverInitialize must have run already; route_publish calls it before coming here.
void ifnet_publish() { Koral_driverPublish(&ifnetDriver.driver); }
