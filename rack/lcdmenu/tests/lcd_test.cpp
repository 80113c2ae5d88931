// The LCD and key driver on the simulated board, and the port lock it
// shares with the daemon's auxiliary-voltage reset pulse.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "rack/rackio/rackio.h"
#include "rack/lcdmenu/lcd.h"
#include "rack/lcdmenu/tests/panel_fixture.h"
#include "rack/lib/lcd_port_lock.h"
#include "rack/vigild/io_board.h"

using rackio::key_mask;
using rackio::key_select;
using rackio::lcd_enable;
using rackio::port_count;
using rackio::port_lcd;
constexpr uint8_t reset_line = rackio::aux_voltage_reset;

namespace {

using LcdTest = PanelTest;

sim_board snapshot(sim_board* board) {
    sim_board copy;
    sim_snapshot(board, &copy);
    return copy;
}

// Whether /proc/locks shows a request of this process blocked on the port
// lock's file: a "->" line naming our pid and the file's inode.
bool port_lock_waited_for() {
    struct stat file;
    if (stat(lcd_port_lock_path, &file) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    std::string pid = " " + std::to_string(getpid()) + " ";
    std::string inode = ":" + std::to_string(file.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(pid) != std::string::npos &&
            line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

// Waits (bounded) until another thread is blocked on the port lock.
void wait_for_port_lock_waiter() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!port_lock_waited_for()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no thread ever waited for the port lock";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(LcdTest, PositionsLandOnBothControllerLinesAndLongTextIsCut) {
    lcd_set_position(8);
    lcd_write_char('a');
    lcd_set_position(15);
    lcd_write_char('b');
    sim_board copy = snapshot(board_);
    EXPECT_EQ(copy.lcd.ddram[0x40], 'a');
    EXPECT_EQ(copy.lcd.ddram[0x47], 'b');

    lcd_write_text("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(lcd(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(snapshot(board_).lcd.ddram[0x48], ' ') << "nothing past position 15";
}

TEST_F(LcdTest, InitLeavesFourBitModeDisplayOnCursorOffAndKeysReadActiveLow) {
    lcd_display_control(1, 1, 1);
    ASSERT_EQ(lcd_init(), 0);
    sim_board copy = snapshot(board_);
    EXPECT_TRUE(copy.lcd.four_bit);
    EXPECT_TRUE(copy.lcd.display_on);
    EXPECT_FALSE(copy.lcd.cursor_on);
    EXPECT_FALSE(copy.lcd.blink_on);
    EXPECT_EQ(lcd(), std::string(16, ' '));

    EXPECT_EQ(read_keys() & key_mask, 0x0F);
    sim_press_keys(board_, key_select, 200);
    EXPECT_EQ(read_keys() & key_mask, 0x0E);
}

TEST_F(LcdTest, RefusedSchedulingTouchesNoPort) {
    lcd_seam saved = lcd_ports;
    lcd_ports.set_scheduler = [] { return -1; };
    memset(board_->writes, 0, sizeof board_->writes);
    EXPECT_EQ(lcd_init(), -1);
    lcd_ports = saved;
    sim_board copy = snapshot(board_);
    for (unsigned port = 0; port < port_count; port++)
        EXPECT_EQ(copy.writes[port], 0u) << "port " << port;
}

TEST_F(LcdTest, InitKeepsTheResetLineAsRead) {
    rackio_out(port_lcd, 0xF0);   // reset line low
    lcd_seam saved = lcd_ports;
    lcd_ports.set_scheduler = [] { return 0; };
    ASSERT_EQ(lcd_init(), 0);
    lcd_ports = saved;
    EXPECT_EQ(rackio_in(port_lcd) & reset_line, 0);
    rackio_out(port_lcd, reset_line);
    lcd_write_text("x");
    EXPECT_EQ(rackio_in(port_lcd) & reset_line, reset_line);
}

// Steps a nibble through the port seam: after its read of 0x1B0 a reset
// pulse is asked for; it must start only after the nibble's second write.
std::atomic<int> nibble_step{0};
std::thread pulse;
uint32_t pulses_while_stepped;

uint8_t stepping_in(uint16_t port) {
    uint8_t value = rackio_in(port);
    if (port == port_lcd && nibble_step.fetch_add(1) == 0) {
        pulse = std::thread([] { ::aux_voltage_reset(); });
        wait_for_port_lock_waiter();
        sim_board copy;
        sim_snapshot(PanelTest::board(), &copy);
        pulses_while_stepped = copy.aux_voltage_resets;
    }
    return value;
}

TEST_F(LcdTest, PulseAskedForDuringANibbleStartsAfterItsSecondWrite) {
    rackio_out(port_lcd, reset_line);
    uint32_t pulses = snapshot(board_).aux_voltage_resets;
    sim_clear_port_writes(board_);
    lcd_seam saved = lcd_ports;
    lcd_ports.in = stepping_in;
    nibble_step = 0;
    lcd_set_position(3);   // two nibbles; the first one is stepped
    lcd_ports = saved;
    pulse.join();
    EXPECT_EQ(pulses_while_stepped, pulses) << "no pulse while the nibble holds the port";
    EXPECT_EQ(snapshot(board_).aux_voltage_resets, pulses + 1);

    sim_port_write writes[SIM_WRITE_LOG_SIZE];
    unsigned count = sim_port_writes(board_, writes);
    ASSERT_EQ(count, 6u) << "two nibbles and the pulse";
    // The stepped nibble's E high and E low come first, with the line high;
    // the pulse falls and rises in two writes next to each other.
    EXPECT_EQ(writes[0].value & (lcd_enable | reset_line), lcd_enable | reset_line);
    EXPECT_EQ(writes[1].value & (lcd_enable | reset_line), reset_line);
    unsigned falling = count;
    for (unsigned i = 0; i < count; i++) {
        if (!(writes[i].value & reset_line) && falling == count)
            falling = i;
    }
    ASSERT_TRUE(falling == 2 || falling == 4) << "the pulse falls between nibbles, at " << falling;
    for (unsigned i = 0; i < count; i++) {
        if (i != falling) {
            EXPECT_EQ(writes[i].value & reset_line, reset_line) << "write " << i;
        }
    }
}

TEST_F(LcdTest, NibbleAskedForDuringAPulseWaitsForItsEnd) {
    int held = lcd_port_lock();
    ASSERT_GE(held, 0);
    rackio_out(port_lcd, 0x00);   // the pulse's falling write
    sim_clear_port_writes(board_);
    std::thread nibble([] { lcd_write_char('z'); });
    wait_for_port_lock_waiter();
    sim_port_write writes[SIM_WRITE_LOG_SIZE];
    EXPECT_EQ(sim_port_writes(board_, writes), 0u) << "the nibble waits for the pulse";
    rackio_out(port_lcd, reset_line);   // the rising write
    lcd_port_unlock(held);
    nibble.join();
    unsigned count = sim_port_writes(board_, writes);
    ASSERT_EQ(count, 5u);
    for (unsigned i = 1; i < count; i++)
        EXPECT_EQ(writes[i].value & reset_line, reset_line) << "write " << i;
}

}  // namespace
