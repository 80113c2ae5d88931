// The PROM kernel brought up on the hosted board as a boot image does it: the
// board powered on, work memory, heap and PromDb set up, and every driver
// published in the image's order. The caller then runs BootAdm::init().
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vector>
#include "platform/hosted/HostedBoard.h"
#include "prom/kernel/BootAdm.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PromDb.h"
#include "prom/kernel/PromHeap.h"
#include "prom/kernel/PcTimer.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PromScheduler.h"
#include "prom/kernel/PromTimeoutHandler.h"
#include "prom/kernel/Uart.h"
#include "prom/kernel/promComp.h"

extern "C" void irq_entry_common(unsigned line, void* frame);

namespace HostedProm {

// Runs after each publish record, in the image's order.
using PublishHook = void (*)(PromKernelPublish* record);

// The hosted process ran the constructors forward; the image's __main runs
// them backward: publish in the image's order.
inline void publishInImageOrder(PromInterface* area, PublishHook afterEach = nullptr) {
    std::vector<PromKernelPublish*> records;
    for (PromKernelPublish* r = PromKernelPublish::list; r; r = r->next)
        records.push_back(r);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if ((*it)->publish)
            (*it)->publish(area);
        if (afterEach)
            afterEach(*it);
    }
}

struct Memory {
    uint8_t* work;
    size_t workSize;
    uint8_t* instructions;
    size_t instructionSize;
    uint8_t* promDb;
    size_t promDbSize;
};

inline void powerOnAndPublish(PromInterface& area, VexMemory& segment, const Memory& m,
                              PublishHook afterEach = nullptr) {
    HostedBoard::powerOn(irq_entry_common);
    Exception::initTraps();
    console_enable();
    initworkMemory(m.work, m.workSize);
    PromHeap::reset();
    area.promDbStart = m.promDb;
    PromDb::initArea(&area, static_cast<uint32_t>(m.promDbSize), false);
    segment = {0, uint32_t(reinterpret_cast<uintptr_t>(m.instructions)), static_cast<uint32_t>(m.instructionSize),
               VexInstructionMemory, nullptr};
    area.memorySegments = &segment;
    _publish(&area);
    publishInImageOrder(&area, afterEach);
}

// The board passes timer ticks without interrupts where the PROM's timeouts
// and signals have nothing due (a clock that moves seconds per step). A
// clock read at least every 50 ticks sees each wrap of channel 2 (54 ms).
inline void passIdleTicks() {
    constexpr uint64_t ticksPerClockRead = 50;
    HostedBoard::setIdleTicks({[]() -> uint64_t {
                                   if (PromScheduler::promSchedule || PromScheduler::signal[PromScheduler::nextPend].fcn)
                                       return 0;
                                   uint64_t idle = PromTimeoutHandler::prom().idleTicks();
                                   return idle < ticksPerClockRead ? idle : ticksPerClockRead;
                               },
                               [](uint64_t ticks) {
                                   PromTimeoutHandler::prom().passTicks(static_cast<uint32_t>(ticks));
                                   RealtimeClock_getValue();
                               }});
}

}  // namespace HostedProm
