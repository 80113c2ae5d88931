// Turns a board reset of the hosted board into an exception, so that a test
// sees what came before it and goes on.
#pragma once
#include "platform/hosted/HostedPorts.h"
#include "prom/kernel/Uart.h"
#include <gtest/gtest.h>
#include <stdint.h>
#include <string>

struct BoardReset {};

class ResetCatcher : public HostedPorts::Device {
public:
    ResetCatcher() {
        HostedPorts::attach(0x92, 0x92, this);
        HostedPorts::attach(0x64, 0x64, this);
    }
    ~ResetCatcher() override {
        HostedPorts::attach(0x92, 0x92, nullptr);
        HostedPorts::attach(0x64, 0x64, nullptr);
    }
    uint32_t read(uint16_t, int) override { return 0; }
    void write(uint16_t port, uint32_t value, int) override {
        if ((port == 0x92 && (value & 1)) || (port == 0x64 && value == 0xFE))
            throw BoardReset{};
    }
};

// Runs `action`, which must end in a board reset, and returns what the console showed.
template <typename Action>
std::string consoleBeforeReset(Action action) {
    ResetCatcher catcher;
    console_enable();
    HostedPorts::consoleOutput().clear();
    try {
        action();
        ADD_FAILURE() << "the board was not reset";
    } catch (const BoardReset&) {
    }
    return HostedPorts::consoleOutput();
}
