#include "prom/kernel/StartupSteps.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Cpu.h"

int (*loaderDriverHook)();

void startKernelHooks() {
    if (loaderDriverHook)
        loaderDriverHook();
}

void (*loadableImageLoader)();

void loadAndCallImage() {
    if (loadableImageLoader) {
        loadableImageLoader();
        return;
    }
    // Without a loader the board stays alive so that it can be watched and driven.
    Console::printf("-----> No loader in this image: idle with interrupts on\n");
    cpuEnableInterrupts();
    for (;;)
        cpuHalt();
}
