// Deferred protocol input: `schednetisr` marks an input number and posts one
// driver signal, which runs the handler of every marked number.
#include <string.h>
#include "net/bsd/sys/if.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
// One bit of netisr per input. It must stay a power of two because numbers are masked with kInputs
// - 1: 34 becomes 2.
constexpr int kInputs = 32;
volatile unsigned netisr;
netisr_t nisrtab[kInputs];
struct ifqueue* intrqtab[kInputs];
volatile int signal_pending;
}  // namespace

void _register_netisr(int number, netisr_t handler, struct ifqueue* queue) {
    number &= kInputs - 1;
    nisrtab[number] = handler;
    intrqtab[number] = queue;
    _register_intrq(number, queue);
}

void _unregister_netisr(int number) {
    number &= kInputs - 1;
    nisrtab[number] = nullptr;
    intrqtab[number] = nullptr;
}

struct ifqueue* get_intrq(int number) { return intrqtab[number & (kInputs - 1)]; }

void _schednetisr(int number) {
    unsigned s = Koral_driverDisableInterrupts();
    // The mark is set before the signal is requested, so the handler run it leads to will find it.
    netisr |= 1u << (number & (kInputs - 1));
    Koral_driverEnableInterrupts(s);
    _setsoftnet();
}

void _setsoftnet(void) {
    unsigned s = Koral_driverDisableInterrupts();
    // Marks made while a signal is outstanding share it, so three calls before the handler runs
    // post one signal.
    bool post = signal_pending == 0;
    signal_pending = 1;
    Koral_driverEnableInterrupts(s);
    if (post)
        Koral_driverSendSignal(handle_softnet, nullptr);
}

void handle_softnet(void*) {
    unsigned s = Koral_driverDisableInterrupts();
    unsigned bits = netisr;
    // Marks and the pending flag are cleared together, before the handlers run. An input scheduled
    // from inside a handler therefore posts a new signal instead of being lost.
    netisr = 0;
    signal_pending = 0;
    Koral_driverEnableInterrupts(s);
    // Handlers run in ascending input number with interrupts enabled again. A mark without a
    // handler is dropped.
    for (int i = 0; i < kInputs; ++i)
        if ((bits & (1u << i)) && nisrtab[i])
            nisrtab[i]();
}

void netisr_zero_statics(void) {
    netisr = 0;
    memset(nisrtab, 0, sizeof(nisrtab));
    memset(intrqtab, 0, sizeof(intrqtab));
    signal_pending = 0;
    intrq_zero_statics();
}
