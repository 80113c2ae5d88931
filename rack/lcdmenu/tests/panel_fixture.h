// The panel's tests: a simulated board in a temporary file, the port lock
// in a temporary file, both areas in this process's memory and this
// process as the daemon (counting SIGHUP).
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/rackio/sim_board.h"
#include "rack/lcdmenu/panel.h"

class PanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The 16 characters the board's LCD shows.
    std::string lcd();
    // One key pressed and released.
    void press(panel_state& panel, uint8_t key);

public:
    static sim_board* board() { return board_; }
    static volatile sig_atomic_t hups_;

protected:
    static sim_board* board_;
};
