#include "prom/kernel/StartupSteps.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Cpu.h"

void startKernelHooks() {}

// Until the loader is in the image, the board stays alive with interrupts on
// so that it can be watched and driven.
void loadAndCallImage() {
    Console::printf("-----> No loader in this image: idle with interrupts on\n");
    cpuEnableInterrupts();
    for (;;)
        cpuHalt();
}
