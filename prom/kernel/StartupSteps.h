// Steps of start-up and of the boot administrator that belong to subsystems
// which are not part of this image yet; each is a named placeholder until its
// subsystem lands.
#pragma once
#include <stdint.h>
#include "prom/driverapi/KoralKernelInterface.h"
#include "prom/kernel/PromInterface.h"

void installDefaultTrapHandlers();                  // trap dispatch
void fillKernelServices(KoralKernelInterface* kernel);  // signal, timeout and trap slots
void startKernelHooks();                            // start-up hooks and the loader's driver hook
void schedulerInit();                               // the signal ring
void timeoutTick();                                 // the 1 ms tick of the timeout table
void schedulerStartRunning(KoralKernelInterface* kernel);  // signals run from now on
void schedulerDrain();                              // runs the signal ring until it is empty
void loadAndCallImage();                            // the loadable image
