#include "prom/kernel/StartupSteps.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/PcTimer.h"

void installDefaultTrapHandlers() {}
namespace {
void* noHandlerTable(void*, unsigned) { return nullptr; }
int runAtOnce(KoralSignalFunction function, void* argument) {
    function(argument);
    return 0;
}
}

void fillKernelServices(KoralKernelInterface* kernel) {
    kernel->install_C_trapHandler = noHandlerTable;
    kernel->install_asm_trapHandler = noHandlerTable;
    kernel->sendSupervisorSignal = runAtOnce;
}
void startKernelHooks() {}
void schedulerInit() {}
void timeoutTick() {}
void schedulerStartRunning(KoralKernelInterface*) {}
void schedulerDrain() {}

// Until the loader is in the image, the board stays alive with interrupts on
// so that it can be watched and driven.
void loadAndCallImage() {
    Console::printf("-----> No loader in this image: idle with interrupts on\n");
    cpuEnableInterrupts();
    for (;;)
        cpuHalt();
}

// The PC timer.
void Timer_init(TickFunction) {}
void Timer_handler() {}
uint32_t RealtimeClock_getValue() { return 0; }
uint32_t RealtimeClock_getClock() { return 0; }
uint32_t RealtimeClock_getFreq() { return 1000000; }
void RealtimeClock_init() {}
void Timeslice_Init(TickFunction) {}
void Timeslice_SetTimeout(unsigned) {}
void Timeslice_Restart() {}
void Timeslice_Stop() {}
