// The signal ring: deferred calls {function, argument} that run one after the
// other, with interrupts enabled, outside every interrupt handler.
#pragma once
#include <stdint.h>

class PromScheduler {
public:
    using SignalFunction = void (*)(void* info);

    struct SignalEntry {
        SignalFunction fcn;  // 0: entry free
        void* info;
    };
#if defined(__i386__)
    static_assert(sizeof(SignalEntry) == 8, "a signal entry is two words");
#endif
    static constexpr unsigned ringSize = 16;

    // Queues and triggers; returns the index of the entry used. A full ring
    // prints the pending entries and resets the board.
    static int sendSupervisorSignal(SignalFunction function, void* argument);
    // Queues only (during start-up); returns the index of the entry used.
    static int sendEarlySupervisorSignal(SignalFunction function, void* argument);
    // Runs the ring until the entry at nextPend is free. A run that starts
    // while another is in progress returns at once.
    static void signalInterruptHandler();
    static void init();
    // The trigger: inside an interrupt handler the run waits for the exit of
    // the outermost interrupt, elsewhere it happens now.
    static void setLowInterrupt();
    // The interrupt stubs' exit: leaves one interrupt level and runs pending
    // signals when it was the outermost one. Interrupts are disabled.
    static void leaveInterrupt();

    static SignalEntry signal[ringSize];
    static unsigned nextPend;
    static unsigned nextFree;
    static volatile uint8_t flag;          // nesting count of running interrupt handlers
    static volatile uint8_t promSchedule;  // a signal waits for the outermost interrupt's exit
    static bool runInProgress;

private:
    static int queue(SignalFunction function, void* argument, bool trigger);
};

// The run of the ring from the interrupt exit.
void kernelSignalHandler();
