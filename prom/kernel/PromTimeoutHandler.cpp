/*
 * Keeps one-shot and periodic timeouts in a fixed table that tick scans, calling the function of
 * each running entry that is due. Attaching takes the first free slot and returns its index plus
 * 10000 as the identifier; a periodic entry fires only after startPeriodicTimeout. Attach, detach
 * and start disable interrupts so that a tick cannot see a half-changed entry. Running out of
 * slots or detaching a bad identifier ends in a reload request that does not return.
 */
#include "prom/kernel/PromTimeoutHandler.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/Reload.h"

PromTimeoutHandler::PromTimeoutHandler(uint32_t startTick)
    : timeout(), current_tick(startTick), free_count(entryCount) {}

PromTimeoutHandler& PromTimeoutHandler::prom() {
    static PromTimeoutHandler table;
    return table;
}

void PromTimeoutHandler::promTick() { prom().tick(); }

int PromTimeoutHandler::attach(TimeoutFunction function, void* argument, uint32_t ms, Type type) {
    uint32_t level = Exception::disableInterrupts();
    if (free_count == 0)
        promReloadRequest("No timers available !!\n");
    unsigned index = 0;
    // free_count is above zero here, so the search finds a slot before the end of the table.
    while (timeout[index].allocated)
        ++index;
    TimeOutEntry& entry = timeout[index];
    free_count -= 1;
    entry.fcn = function;
    entry.info = argument;
    entry.allocated = 1;
    entry.type = type;
    // Tells this attachment from earlier ones in the same slot; tick compares it after a callback.
    entry.generation += 1;
    if (type == OneShot)
        entry.expire_tick = current_tick + ms;
    else
        entry.timeout_tick = ms;
    Exception::enableInterrupts(level);
    return firstId + static_cast<int>(index);
}

int PromTimeoutHandler::attachTimeout(TimeoutFunction function, void* argument, uint32_t ms) {
    return attach(function, argument, ms, OneShot);
}

int PromTimeoutHandler::attachPeriodicTimeout(TimeoutFunction function, void* argument, uint32_t ms) {
    return attach(function, argument, ms, PeriodicIdle);
}

void PromTimeoutHandler::release(TimeOutEntry& entry) {
    entry.allocated = 0;
    free_count += 1;
}

int PromTimeoutHandler::detachTimeout(int id) {
    if (id < firstId || id >= firstId + static_cast<int>(entryCount))
        promReloadRequest("Timeout::detach with invalid id !!\n");
    uint32_t level = Exception::disableInterrupts();
    TimeOutEntry* entry = entryOf(id);
    if (!entry->allocated)
        promReloadRequest("Timeout::detach of non-existent timer!!\n");
    release(*entry);
    Exception::enableInterrupts(level);
    return 1;
}

int PromTimeoutHandler::startPeriodicTimeout(int id, uint32_t ms) {
    uint32_t level = Exception::disableInterrupts();
    TimeOutEntry* entry = entryOf(id);
    // Zero keeps the period given at attach or by an earlier start.
    if (ms)
        entry->timeout_tick = ms;
    entry->expire_tick = current_tick + entry->timeout_tick;
    entry->type = PeriodicRunning;
    Exception::enableInterrupts(level);
    return 1;
}

int PromTimeoutHandler::stopPeriodicTimeout(int id) {
    entryOf(id)->type = PeriodicIdle;
    return 1;
}

void PromTimeoutHandler::tick() {
    current_tick = current_tick + 1;
    uint32_t now = current_tick;
    for (TimeOutEntry& entry : timeout) {
        // A signed difference keeps the comparison right across the wrap of the tick count.
        if (!entry.allocated || static_cast<int32_t>(now - entry.expire_tick) < 0)
            continue;
        // After the call, only the attachment that fired is freed or re-armed:
        // the function may have detached it and attached a new one in its place.
        uint32_t fired = entry.generation;
        if (entry.type == OneShot) {
            // The slot is still allocated during the call, so a function that attaches again
            // without detaching takes another slot.
            entry.fcn(entry.info);
            if (entry.allocated && entry.generation == fired)
                release(entry);
        } else if (entry.type == PeriodicRunning) {
            int result = entry.fcn(entry.info);
            if (entry.allocated && entry.generation == fired) {
                // A zero result stops the timer but keeps it attached. A function that stopped its
                // own timer stays stopped whatever it returns.
                if (result == 0)
                    entry.type = PeriodicIdle;
                entry.expire_tick = now + entry.timeout_tick;
            }
        }
    }
}

// Takes the shortest quiet stretch over the entries that can fire; UINT32_MAX means there are
// none.
uint32_t PromTimeoutHandler::idleTicks() const {
    uint32_t idle = UINT32_MAX;
    for (const TimeOutEntry& entry : timeout) {
        if (!entry.allocated || entry.type == PeriodicIdle)
            continue;
        // The ticks before the one that fires the entry.
        int32_t before = static_cast<int32_t>(entry.expire_tick - current_tick) - 1;
        // With current_tick 100 and expire_tick 110, before is 9: ticks 101 to 109 fire nothing
        // and 110 fires. An entry due at the next tick, or overdue, gives 0.
        if (before <= 0)
            return 0;
        if (static_cast<uint32_t>(before) < idle)
            idle = static_cast<uint32_t>(before);
    }
    return idle;
}
