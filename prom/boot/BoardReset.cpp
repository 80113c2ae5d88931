/*
 * Tries the bound reload first and spins at the end, so the caller does not resume.
 */
#include "prom/boot/BoardReset.h"
#include "prom/driverapi/KoralDriverApi.h"

void bootBoardReset(const char* reason) {
    PromInterface* area = Koral_getPromInterface();
    if (area && area->execution && area->execution->systemReload)
        area->execution->systemReload(1);
    // Also reached if systemReload returns.
    Koral_driverReloadRequest("%s", reason);
    for (;;) {
    }
}
