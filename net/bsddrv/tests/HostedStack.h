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
#include "prom/kernel/tests/HostedProm.h"

struct HostedStack {
    static void start(HostedProm::PublishHook afterPublish = nullptr, void (*beforeStart)() = nullptr) {
        HostedProm::powerOnAndPublish(area, segment,
                                      {workArea, sizeof workArea, instructionArea, sizeof instructionArea,
                                       promDbArea, sizeof promDbArea},
                                      afterPublish);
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
