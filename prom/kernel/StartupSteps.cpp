#include "prom/kernel/StartupSteps.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PcTimer.h"
#include "prom/kernel/PromVariant.h"

void promDbStartupInit(PromInterface*) {}

bool smbiosTotalMemory(uint32_t*) { return false; }

namespace {
// Until the boot administrator and the loader are in the image, the board
// stays alive with interrupts on so that it can be watched and driven. The
// timer line is served as the execution-support driver will serve it, with
// no tick attached yet.
void idleEntry() {
    Console::printf("-----> No boot administrator in this image: idle with interrupts on\n");
    Exception::installCHandler(Timer_handler, 0);
    cpuEnableInterrupts();
    for (;;)
        cpuHalt();
}
}

void _publish(PromInterface* area) {
    area->interfaceVersion = PromVariant::interfaceVersion;
    area->kernelEntry = idleEntry;
}
