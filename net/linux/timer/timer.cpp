// The stack's timer list: the 50 ms tick moves expired timers into a ring
// in the timer interrupt; a signal runs their functions.
#include "net/linux/include/timer.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// Keeps timers in a circular list sorted by absolute tick and runs them in two stages.
// timeoutHandler counts the tick and moves due timers from the front of the list into the ring;
// scheduledTimeoutHandler empties the ring and calls their functions. A timer's links tell where
// it is: both null when idle, neighbours on the list, TIMER_RING_MARK and the slot number in the
// ring. init_nettimer empties everything and belongs before start_nettimer.
uint32_t tick;
timer_list timer_head = {&timer_head, &timer_head, 0xFFFFFFFF, 0, nullptr};
timer_list* timeoutQueue[TIMER_RING_SLOTS];
unsigned toqIn, toqOut;

// Equal indexes mean an empty ring, so one slot stays unused to tell full from empty.
unsigned nextSlot(unsigned index) { return (index + 1) % TIMER_RING_SLOTS; }

void unlink(timer_list* timer) {
    timer->next->prev = timer->prev;
    timer->prev->next = timer->next;
}

void scheduledTimeoutHandler(void*) {
    unsigned level = Koral_driverDisableInterrupts();
    while (toqOut != toqIn) {
        timer_list* timer = timeoutQueue[toqOut];
        timeoutQueue[toqOut] = nullptr;
        toqOut = nextSlot(toqOut);
        Koral_driverEnableInterrupts(level);
        // A null slot is a timer that del_timer withdrew after it had expired.
        if (timer) {
            // Cleared before the call, so the function can add the same timer again.
            timer->next = timer->prev = nullptr;
            timer->function(timer->data);
        }
        level = Koral_driverDisableInterrupts();
    }
    Koral_driverEnableInterrupts(level);
}

int timeoutHandler(void*) {
    ++tick;
    unsigned level = Koral_driverDisableInterrupts();
    for (timer_list* timer = timer_head.next; timer != &timer_head && timer->expires <= tick;
         timer = timer_head.next) {
        if (nextSlot(toqIn) == toqOut)
            break;  // ring full: the rest waits for the next tick
        bool wasEmpty = toqIn == toqOut;
        timeoutQueue[toqIn] = timer;
        unlink(timer);
        timer->next = reinterpret_cast<timer_list*>(TIMER_RING_MARK);
        timer->prev = reinterpret_cast<timer_list*>(uintptr_t(toqIn));
        // One signal is enough, since the handler loops until the ring is empty.
        if (wasEmpty)
            Koral_driverSendSignal(scheduledTimeoutHandler, nullptr);
        toqIn = nextSlot(toqIn);
    }
    Koral_driverEnableInterrupts(level);
    return 1;
}

bool queued(timer_list* timer) {
    for (timer_list* p = timer_head.next; p != &timer_head; p = p->next)
        if (p == timer)
            return true;
    return false;
}

}  // namespace

void init_nettimer() {
    timer_head.next = timer_head.prev = &timer_head;
    for (timer_list*& slot : timeoutQueue)
        slot = nullptr;
    toqIn = toqOut = 0;
    tick = 0;
}

void start_nettimer() {
    int id = Koral_driverAttachPeriodicTimeout(timeoutHandler, nullptr, NET_TICK_MS);
    Koral_driverStartPeriodicTimeout(id, 0);
}

uint32_t* getTickVar() { return &tick; }

void add_timer(timer_list* timer) {
    if (timer->next || timer->prev) {
        Koral_driverPrintf("add_timer() called with non-zero list from %p\n", __builtin_return_address(0));
        return;
    }
    unsigned level = Koral_driverDisableInterrupts();
    // From ticks to wait to an absolute tick: a delay of 20 at tick 500 gives 520. The search
    // stops at an equal value, so the new timer goes in front of others due at 520.
    timer->expires += tick;
    timer_list* p = timer_head.next;
    while (p != &timer_head && p->expires < timer->expires)
        p = p->next;
    timer->next = p;
    timer->prev = p->prev;
    p->prev->next = timer;
    p->prev = timer;
    Koral_driverEnableInterrupts(level);
}

int del_timer(timer_list* timer) {
    unsigned level = Koral_driverDisableInterrupts();
    int result = 0;
    if (timer->next == reinterpret_cast<timer_list*>(TIMER_RING_MARK)) {
        uintptr_t slot = reinterpret_cast<uintptr_t>(timer->prev);
        if (slot < TIMER_RING_SLOTS && timeoutQueue[slot] == timer) {
            // The slot is only blanked; moving the others would make their stored slot numbers
            // wrong.
            timeoutQueue[slot] = nullptr;
            timer->next = timer->prev = nullptr;
            result = 1;
        } else {
            Koral_driverPrintf("del_timer() called from %p with false timequeue\n", __builtin_return_address(0));
        }
    } else if (timer->next && queued(timer)) {
        unlink(timer);
        timer->next = timer->prev = nullptr;
        // Back to the ticks left: 520 at tick 504 gives 16.
        timer->expires -= tick;
        result = 1;
    } else if (timer->next || timer->prev) {
        Koral_driverPrintf("del_timer() called from %p with timer not initialized\n", __builtin_return_address(0));
    }
    Koral_driverEnableInterrupts(level);
    return result;
}
