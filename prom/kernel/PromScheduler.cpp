/*
 * Runs deferred calls from a ring of 16 entries: queue fills the slot at nextFree and
 * signalInterruptHandler empties from nextPend, so calls start in the order they were queued. A
 * null fcn marks a free slot, and this one test detects both an empty and a full ring. Both
 * indexes move only with interrupts disabled, while the calls themselves run with them enabled.
 * Inside an interrupt handler the run is put off through promSchedule until leaveInterrupt reaches
 * the outermost level.
 */
#include "prom/kernel/PromScheduler.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/Reload.h"

PromScheduler::SignalEntry PromScheduler::signal[ringSize];
unsigned PromScheduler::nextPend;
unsigned PromScheduler::nextFree;
volatile uint8_t PromScheduler::flag;
volatile uint8_t PromScheduler::promSchedule;
bool PromScheduler::runInProgress;

namespace {
unsigned following(unsigned index) { return (index + 1) % PromScheduler::ringSize; }

uint32_t address(PromScheduler::SignalFunction function) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
}
}  // namespace

int PromScheduler::queue(SignalFunction function, void* argument, bool trigger) {
    uint32_t level = Exception::disableInterrupts();
    if (signal[nextFree].fcn) {
        for (unsigned i = 0; i < ringSize; ++i)
            Console::printf("Signal %d to %x\n", i, address(signal[(nextPend + i) % ringSize].fcn));
        Console::printf("Failed signal %d to %x\n", ringSize, address(function));
        promReloadRequest("Supervisor signal overrun!!\n");
    }
    // Kept in a local because the trigger below can run signals at once, and those may queue more
    // and move nextFree.
    unsigned used = nextFree;
    signal[used] = {function, argument};
    nextFree = following(used);
    if (trigger)
        setLowInterrupt();
    Exception::enableInterrupts(level);
    return static_cast<int>(used);
}

int PromScheduler::sendSupervisorSignal(SignalFunction function, void* argument) {
    return queue(function, argument, true);
}

int PromScheduler::sendEarlySupervisorSignal(SignalFunction function, void* argument) {
    return queue(function, argument, false);
}

void PromScheduler::signalInterruptHandler() {
    uint32_t level = Exception::disableInterrupts();
    if (runInProgress) {
        // The run in progress takes the new entries after its current call.
        Exception::enableInterrupts(level);
        return;
    }
    runInProgress = true;
    while (signal[nextPend].fcn) {
        SignalEntry entry = signal[nextPend];
        // Freed before the call, so the called function can still queue when the other 15 entries
        // are taken. nextPend moves on only afterwards, so a refilled slot waits its turn.
        signal[nextPend].fcn = nullptr;
        cpuEnableInterrupts();
        entry.fcn(entry.info);
        cpuDisableInterrupts();
        nextPend = following(nextPend);
    }
    runInProgress = false;
    Exception::enableInterrupts(level);
}

void PromScheduler::init() { Exception::installPromSchedulerIntHandler(signalInterruptHandler); }

void PromScheduler::setLowInterrupt() {
    if (flag)
        promSchedule = 1;
    else
        signalInterruptHandler();
}

void PromScheduler::leaveInterrupt() {
    flag = flag - 1;
    if (flag == 0 && promSchedule) {
        promSchedule = promSchedule - 1;
        // Counts as one level during the run, so an interrupt arriving then goes from 2 back to 1
        // and starts no second run here.
        flag = flag + 1;
        kernelSignalHandler();
        cpuDisableInterrupts();
        flag = flag - 1;
    }
}

void kernelSignalHandler() { PromScheduler::signalInterruptHandler(); }
