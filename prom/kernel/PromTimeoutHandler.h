// The table of 32 timeouts driven by the 1 ms tick of the timer interrupt.
#pragma once
#include <stdint.h>

class PromTimeoutHandler {
public:
    using TimeoutFunction = int (*)(void* info);
    enum Type : uint32_t { OneShot = 0, PeriodicIdle = 1, PeriodicRunning = 2 };

    struct TimeOutEntry {
        TimeoutFunction fcn;
        void* info;
        uint32_t expire_tick;
        uint32_t timeout_tick;  // period in ticks
        uint32_t allocated;     // 0 or 1
        Type type;
        uint32_t generation;    // counts the attachments of the entry
    };

    static constexpr unsigned entryCount = 32;
    static constexpr int firstId = 10000;

    // The tick count starts at startTick (0 on the board).
    explicit PromTimeoutHandler(uint32_t startTick = 0);

    // One-shot: fcn(info) runs once, ms ticks from now. Returns the identifier.
    int attachTimeout(TimeoutFunction function, void* argument, uint32_t ms);
    int detachTimeout(int id);
    // Periodic, not yet running. Returns the identifier.
    int attachPeriodicTimeout(TimeoutFunction function, void* argument, uint32_t ms);
    int detachPeriodicTimeout(int id) { return detachTimeout(id); }
    int startPeriodicTimeout(int id, uint32_t ms);
    int stopPeriodicTimeout(int id);
    // Once per millisecond, from the timer interrupt (interrupts disabled).
    void tick();
    // Coming ticks that would fire nothing, and passing that many at once.
    uint32_t idleTicks() const;
    void passTicks(uint32_t ticks) { current_tick = current_tick + ticks; }

    uint32_t currentTick() const { return current_tick; }
    uint32_t freeCount() const { return free_count; }

    // The PROM's table and its tick as the timer's tick function.
    static PromTimeoutHandler& prom();
    static void promTick();

private:
    int attach(TimeoutFunction function, void* argument, uint32_t ms, Type type);
    void release(TimeOutEntry& entry);
    TimeOutEntry* entryOf(int id) { return &timeout[id - firstId]; }

    TimeOutEntry timeout[entryCount];
    volatile uint32_t current_tick;
    uint32_t free_count;
};
