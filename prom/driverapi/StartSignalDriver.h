// A driver whose only work is to post one signal at start: the signal runs
// once every driver has started. Test images use it to set up or start
// something after start-up, as a client of the drivers would.
#pragma once
#include "prom/driverapi/KoralDriverApi.h"

template <void (*Signal)(void*)>
int postSignalAtStart() {
    Koral_driverSendSignal(Signal, nullptr);
    return 0;
}

// Names driver and publishes it with a start that posts Signal.
template <void (*Signal)(void*)>
void publishStartSignalDriver(KoralDriver& driver, const char* name) {
    driver.driverName = name;
    driver.start = postSignalAtStart<Signal>;
    Koral_driverPublish(&driver);
}
