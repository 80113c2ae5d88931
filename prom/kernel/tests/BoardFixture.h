// A hosted board at power-on with the PROM's interrupt dispatch behind it.
#pragma once
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromHeap.h"
#include "prom/kernel/PromScheduler.h"
#include "prom/kernel/promComp.h"
#include "prom/kernel/Uart.h"
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

extern "C" void irq_entry_common(unsigned line, void* frame);

class BoardTest : public testing::Test {
protected:
    void SetUp() override {
        HostedBoard::powerOn(irq_entry_common);
        Exception::initTraps();
        for (unsigned line = 0; line < 16; ++line)
            Exception::c_handler[line] = nullptr;
        Exception::unhandledLevelLines = 0;
        Exception::cache_21 = Exception::cache_A1 = 0xFF;
        PromScheduler::flag = 0;
        PromScheduler::promSchedule = 0;
        console_enable();
        HostedPorts::consoleOutput().clear();
        initworkMemory(workArea, sizeof workArea);
        PromHeap::reset();
    }
    void TearDown() override { Exception::disableInterrupts(); }

    alignas(8) static inline uint8_t workArea[64 * 1024];

    static std::string console() { return HostedPorts::consoleOutput(); }
    // Lets the cascaded line in (a slave line needs master line 2 too).
    static void openLine(unsigned line) {
        if (line >= 8)
            Exception::unmask_ext_interrupt(Exception::cascadeLine);
        Exception::unmask_ext_interrupt(line);
    }
};

// In a death test: the console goes to stderr, where the matcher reads.
inline void consoleToStderr() {
    dup2(2, 1);
    console_enable();
    HostedPorts::setConsoleEcho(true);
}

inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}
