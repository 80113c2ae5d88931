// A loaded image's bounded wait on a flag that a callback sets, with a
// one-shot timeout of the kernel table as the bound.
#pragma once
#include "prom/driverapi/KoralDriverApi.h"

inline void setWaitFlag(void* flag) { *static_cast<volatile int*>(flag) = 1; }

// Waits until `flag` is set or `ms` have passed, calling `idle` (may be null)
// on every turn; false on the bound.
inline bool waitForFlag(volatile int& flag, unsigned ms, void (*idle)()) {
    volatile int expired = 0;
    int timer = Koral_driverAttachTimeout(setWaitFlag, const_cast<int*>(&expired), ms);
    while (!flag && !expired)
        if (idle)
            idle();
    if (!expired)
        Koral_driverDetachTimeout(timer);
    return flag;
}
