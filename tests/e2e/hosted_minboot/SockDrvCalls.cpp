/*
 * Keeps one process-wide table of socket calls and retries the driver's open on each call until it
 * succeeds.
 */
#include "tests/e2e/hosted_minboot/SockDrvCalls.h"
#include "prom/driverapi/KoralDriverApi.h"

sock_ops& sockDrvCalls() {
    static sock_ops table;
    static bool opened;
    if (!opened) {
        KoralDriver* driver = Koral_driverLookup("sockDrv");
        opened = driver && driver->open && driver->open(1, &table, nullptr, nullptr) >= 0;
    }
    return table;
}
