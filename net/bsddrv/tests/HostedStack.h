// The PROM kernel on the hosted board, published from the image's publish
// list with the stack's cut objects and test drivers, started by the boot
// administrator. Tests step the virtual clock.
#pragma once
#include <string>
#include <vector>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/BootAdm.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PromDb.h"
#include "prom/kernel/PromHeap.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PromScheduler.h"
#include "prom/kernel/Uart.h"
#include "prom/kernel/promComp.h"

extern "C" void irq_entry_common(unsigned line, void* frame);

struct HostedStack {
    // Runs after each publish record (in the image's order) and once before the start.
    using Hook = void (*)(PromKernelPublish* record);

    static void start(Hook afterPublish = nullptr, void (*beforeStart)() = nullptr) {
        HostedBoard::powerOn(irq_entry_common);
        Exception::initTraps();
        console_enable();
        initworkMemory(workArea, sizeof workArea);
        PromHeap::reset();
        area.promDbStart = promDbArea;
        PromDb::initArea(&area, sizeof promDbArea, false);
        segment = {0, uint32_t(reinterpret_cast<uintptr_t>(instructionArea)), sizeof instructionArea,
                   VexInstructionMemory, nullptr};
        area.memorySegments = &segment;
        _publish(&area);
        // The hosted process ran the constructors forward; the image's __main
        // runs them backward: publish in the image's order.
        std::vector<PromKernelPublish*> records;
        for (PromKernelPublish* r = PromKernelPublish::list; r; r = r->next)
            records.push_back(r);
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if ((*it)->publish)
                (*it)->publish(&area);
            if (afterPublish)
                afterPublish(*it);
        }
        if (beforeStart)
            beforeStart();
        Exception::unmask_all_ext_interrupts();
        published = HostedPorts::consoleOutput();
        HostedPorts::consoleOutput().clear();
        BootAdm::init();
        startOutput = HostedPorts::consoleOutput();
    }

    alignas(8) static inline uint8_t workArea[8 << 20];
    alignas(8) static inline uint8_t instructionArea[256 << 10];
    alignas(8) static inline uint8_t promDbArea[16 << 10];
    static inline VexMemory segment;
    static inline PromInterface area{};
    static inline std::string published, startOutput;
};
