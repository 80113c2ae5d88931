// The monitoring engine under test: the areas in this process's memory
// with the factory defaults, the simulated I/O board in a file of its own
// (RACKIO_SIM), the virtual clock, and the traps and network-log lines the
// engine sends, captured.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rackio/sim_board.h"
#include "rack/lib/sysconfig.h"
#include "rack/lib/sysstat.h"
#include "rack/lib/tests/virtual_clock.h"

struct sent_trap {
    int number;
    std::string text;
};

class EngineTest : public ::testing::Test {
public:
    // What the engine sent since SetUp.
    static std::vector<sent_trap> traps;
    static std::vector<std::string> log_lines;

protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Relay bits of port 0x1B6 as the board holds them.
    uint8_t port_outputs();

    sysconfig& config();
    sysstat& status();
    filter_entry& filter(int number);   // 1-12
    output_record& output(int number);  // 1-4

    static sim_board* board_;
    VirtualClock clock_;
};
