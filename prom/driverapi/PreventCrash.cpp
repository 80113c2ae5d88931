// The kernel table's fix-up for drivers that call the time of day under the
// PROM, whose table leaves that slot empty.
#include "prom/driverapi/KoralDriverApi.h"

#ifndef PROM_VARIANT_MINBOOT
namespace {
int preventCrash(void*) { return -1; }
}  // namespace

extern "C" void Koral_driverFixupKernelInterface(PromInterface* area) {
    if (area && area->osCalls && area->osCalls->gettimeofday == nullptr)
        area->osCalls->gettimeofday = preventCrash;
}
#endif
