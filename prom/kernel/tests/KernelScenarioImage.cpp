// Test image only: takes over the boot administrator's entry and runs one
// scenario of the kernel core on the emulated PC, chosen at build time by
// KERNEL_SCENARIO; the verdict leaves through QEMU's isa-debug-exit port.
#include "prom/kernel/Console.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PcTimer.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PromScheduler.h"
#include "prom/kernel/PromTimeoutHandler.h"
#include "prom/kernel/Uart.h"

#define SCENARIO_DIVIDE_ERROR 1
#define SCENARIO_TICKS 2
#define SCENARIO_LEVEL_STORM 3

namespace {

constexpr uint16_t debugExitPort = 0xF4;
constexpr uint8_t pass = 1;
constexpr uint8_t fail = 2;
constexpr unsigned storm_line = 3;
constexpr uint32_t tickWindowMicroseconds = 2000000;
constexpr uint32_t signalPeriodMs = 100;
constexpr uint32_t stormWatchMicroseconds = 200000;

[[noreturn]] void verdict(bool ok) {
    Console::printf(ok ? "KERNEL SCENARIO PASS\n" : "KERNEL SCENARIO FAIL\n");
    outb(debugExitPort, ok ? pass : fail);
    for (;;)
        ;
}

#if KERNEL_SCENARIO == SCENARIO_DIVIDE_ERROR
volatile uint32_t breakpoints;

// An installed trap handler that returns resumes the interrupted code with
// its registers; the default one for the divide error resets the board.
void scenario() {
    Console::printf("scenario: divide error\n");
    Exception::installAsmHandler([] { breakpoints = breakpoints + 1; }, 3);
    uint32_t kept = 0x5A5A1234;
    __asm__ volatile("int3" : "+b"(kept) : : "memory");
    Console::printf("breakpoint handler returned: %d, register kept: %d\n", breakpoints, kept == 0x5A5A1234);
    uint32_t zero = 0, quotient, remainder;
    __asm__ volatile("divl %2" : "=a"(quotient), "=d"(remainder) : "r"(zero), "a"(1u), "d"(0u));
    Console::printf("the division returned %d\n", quotient);
    verdict(false);
}
#elif KERNEL_SCENARIO == SCENARIO_TICKS
volatile uint32_t signalsAtExit;
volatile uint32_t signalsElsewhere;

void countSignal(void*) {
    if (PromScheduler::flag == 1)
        signalsAtExit = signalsAtExit + 1;
    else
        signalsElsewhere = signalsElsewhere + 1;
}

int postSignal(void*) {
    PromScheduler::sendSupervisorSignal(countSignal, nullptr);
    return 1;
}

// Ticks counted by the timeout table over a window of channel-2 time.
void scenario() {
    Console::printf("scenario: ticks\n");
    PromTimeoutHandler& timeouts = PromTimeoutHandler::prom();
    PromScheduler::init();
    Exception::installCHandler(Timer_handler, 0);
    Timer_init(PromTimeoutHandler::promTick);
    int id = timeouts.attachPeriodicTimeout(postSignal, nullptr, signalPeriodMs);
    timeouts.startPeriodicTimeout(id, 0);
    Exception::enableInterrupts(0);

    uint32_t firstTick = timeouts.currentTick();
    uint32_t start = RealtimeClock_getValue();
    uint32_t elapsed;
    do
        elapsed = RealtimeClock_getValue() - start;
    while (elapsed < tickWindowMicroseconds);
    uint32_t ticks = timeouts.currentTick() - firstTick;
    Exception::disableInterrupts();

    Console::printf("ticks %d in %d us of channel 2; signals %d at interrupt exit, %d elsewhere\n", ticks,
                    elapsed, signalsAtExit, signalsElsewhere);
    int32_t difference = int32_t(ticks * 1000 - elapsed);
    bool ticksAgree = (difference < 0 ? -difference : difference) * 100 <= int32_t(elapsed);
    uint32_t expectedSignals = ticks / signalPeriodMs;
    bool signalsAgree = signalsElsewhere == 0 && signalsAtExit + 1 >= expectedSignals &&
                        signalsAtExit <= expectedSignals + 1;
    verdict(ticksAgree && signalsAgree);
}
#elif KERNEL_SCENARIO == SCENARIO_LEVEL_STORM
volatile uint32_t served;

void waitMicroseconds(uint32_t us) {
    uint32_t start = RealtimeClock_getValue();
    while (RealtimeClock_getValue() - start < us)
        ;
}

void serveSecondUart(void*) {
    inb(Uart::ttyB + Uart::iir);
    outb(Uart::ttyB + Uart::ier, 0);
    served = served + 1;
}

// COM2's transmitter-empty request on a level-triggered line 3 that has no
// handler: reported once and masked; a handler installed later gets it.
void scenario() {
    Console::printf("scenario: level-triggered line without handler\n");
    Timer_init(nullptr);  // channel 2 as the clock; line 0 stays masked
    Exception::mask_ext_interrupt(0);
    outb(Exception::edgeLevelControl, inb(Exception::edgeLevelControl) | (1u << storm_line));
    outb(Uart::ttyB + Uart::mcr, Uart::mcrOut2);
    outb(Uart::ttyB + Uart::ier, 0x02);  // transmitter holding register empty
    Exception::enableInterrupts(0);
    waitMicroseconds(stormWatchMicroseconds);
    bool masked = (Exception::cache_21 & (1u << storm_line)) != 0;
    Console::printf("line %d masked: %d\n", storm_line, masked);

    Exception::installIrqHandler(serveSecondUart, nullptr, storm_line);
    waitMicroseconds(stormWatchMicroseconds);
    Console::printf("served by the installed handler: %d\n", served);
    verdict(masked && served >= 1 && !(Exception::cache_21 & (1u << storm_line)));
}
#else
#error "KERNEL_SCENARIO names no scenario"
#endif

void takeOverEntry(PromInterface* area) { area->kernelEntry = scenario; }
PromKernelPublish scenarioRecord(takeOverEntry);

}  // namespace
