// The simulated board through the port interface, driven the way the
// daemon and the panel program drive the real one.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "rack/rackio/rackio.h"
#include "platform/rackio/sim_board.h"

using namespace rackio;

namespace {

std::string board_file;

// The tests share one board file and SetUp just maps it again, so latches, inputs and counters
// carry over from test to test. Tests therefore compare counters by difference and put back the
// inputs they set.
class SimBoard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char name[] = "/tmp/racksimXXXXXX";
        // The new file is empty, which counts as a board fresh from power-on.
        int fd = mkstemp(name);
        close(fd);
        board_file = name;
        // Sends the rackio_ calls, and programs started from here, to the same file that board_
        // maps.
        setenv("RACKIO_SIM", name, 1);
    }
    static void TearDownTestSuite() { unlink(board_file.c_str()); }
    void SetUp() override {
        board_ = sim_board_attach(board_file.c_str());
        ASSERT_NE(board_, nullptr);
    }
    void TearDown() override { sim_board_detach(board_); }
    sim_board* board_ = nullptr;
};

// The LCD on its 4-bit bus, as the panel program writes it.
void lcd_nibble(uint8_t nibble, bool data) {
    // The reset line shares the LCD's port, so its bit is carried through each write; dropping it
    // would start a reset pulse.
    uint8_t keep = rackio_in(port_lcd) & aux_voltage_reset;
    uint8_t value = (uint8_t)(keep | nibble << 4 | (data ? lcd_register_select : 0));
    // The controller latches when E falls, so the nibble goes out with E high and then again with
    // E low.
    rackio_out(port_lcd, value | lcd_enable);
    rackio_out(port_lcd, value);
}
void lcd_byte(uint8_t byte, bool data) {
    lcd_nibble(byte >> 4, data);
    lcd_nibble(byte & 0x0F, data);
}
void lcd_init() {
    rackio_out(port_lcd, rackio_in(port_lcd) & aux_voltage_reset);
    // Three 0x3 nibbles reach the 8-bit bus from any state. On a 4-bit bus two of them join to
    // 0x33, a function set for 8 bits, and the third covers a high nibble left pending. The single
    // 0x2 then selects 4 bits, and whole bytes can follow.
    for (int i = 0; i < 3; i++)
        lcd_nibble(0x3, false);
    lcd_nibble(0x2, false);
    for (uint8_t command : {0x28, 0x08, 0x0C, 0x06, 0x14, 0x01, 0x02})
        lcd_byte(command, false);
}
void lcd_text(const char* text) {
    // Each character gets its own address instruction, position 8 being 0x80 | 0x40 = 0xC0, so the
    // text does not depend on the entry mode. Cells beyond a short text keep what they showed
    // before.
    for (int position = 0; position < 16 && text[position]; position++) {
        lcd_byte((uint8_t)(0x80 | (position < 8 ? position : 0x40 + position - 8)), false);
        lcd_byte((uint8_t)text[position], true);
    }
}

// One byte on the sensor controller's link, most significant bit first.
uint8_t link_set(uint8_t bits, bool on) {
    uint8_t value = rackio_in(port_sensor_link);
    value = on ? value | bits : value & ~bits;
    rackio_out(port_sensor_link, value);
    return value;
}
// Sends and receives at once: eight falling edges, the answer bit being read from the keys port
// after each. The clock is not raised after the last bit, so the byte ends with it low and the
// closing write makes no ninth edge.
uint8_t exchange(uint8_t out) {
    uint8_t in = 0;
    link_set(sensor_clock, true);
    for (uint8_t mask = 0x80; mask; mask >>= 1) {
        link_set(sensor_data_out, out & mask);
        link_set(sensor_clock, false);
        if (rackio_in(port_keys) & sensor_data_in)
            in |= mask;
        if (mask != 1)
            link_set(sensor_clock, true);
    }
    link_set(sensor_clock, false);
    return in;
}

TEST_F(SimBoard, PortInterfacePicksTheSimulation) {
    EXPECT_EQ(rackio_simulated(), 1);
    EXPECT_EQ(rackio_permit(port_base, port_count, 1), 0);
    EXPECT_EQ(rackio_permit(0x3F8, 8, 1), -1) << "only the board's ports";
}

TEST_F(SimBoard, LcdShowsTextAtItsPositions) {
    lcd_init();
    lcd_text("Hello rack unit!");
    char text[17];
    sim_lcd_text(board_, text);
    EXPECT_STREQ(text, "Hello rack unit!");
    EXPECT_EQ(board_->lcd.ddram[0x40], 'c') << "position 8 is address 0x40";
    EXPECT_EQ(board_->lcd.ddram[0x47], '!') << "position 15 is address 0x47";
    lcd_byte(0x08, false);   // display off
    sim_lcd_text(board_, text);
    EXPECT_STREQ(text, "                ");
    // Clearing while the display is off and then switching it on shows that the cells themselves
    // are blank, not merely hidden.
    lcd_byte(0x01, false);   // clear
    lcd_byte(0x0C, false);
    sim_lcd_text(board_, text);
    EXPECT_STREQ(text, "                ");
}

TEST_F(SimBoard, LcdWritesKeepTheAuxResetBit) {
    rackio_out(port_lcd, aux_voltage_reset);
    lcd_init();
    lcd_text("A");
    EXPECT_TRUE(rackio_in(port_lcd) & aux_voltage_reset);
    // Earlier tests may have pulsed the line already, so the count is taken relative to this.
    uint32_t pulses = board_->aux_voltage_resets;
    rackio_out(port_lcd, rackio_in(port_lcd) & ~aux_voltage_reset);
    rackio_out(port_lcd, rackio_in(port_lcd) | aux_voltage_reset);
    EXPECT_EQ(board_->aux_voltage_resets, pulses + 1);
}

TEST_F(SimBoard, InputLinesAreActiveLowExceptAlerts) {
    sim_set_input(board_, 0, 1);
    sim_set_input(board_, 7, 1);
    sim_set_input(board_, 9, 1);
    sim_set_input(board_, 12, 1);
    EXPECT_EQ(rackio_in(port_digital_inputs), 0x7E);
    uint8_t alerts = rackio_in(port_alert_inputs);
    EXPECT_EQ(alerts & 0x0F, 0x02) << "alert 2 reads 1";
    EXPECT_EQ(alerts & 0x30, 0x20) << "UPS 1 reads 0";
    sim_set_overload(board_, 1);
    EXPECT_TRUE(rackio_in(port_keys) & overload_line);
    sim_set_overload(board_, 0);
    // The next tests use the same board, so the lines are released again.
    for (unsigned line : {0u, 7u, 9u, 12u})
        sim_set_input(board_, line, 0);
    EXPECT_EQ(rackio_in(port_digital_inputs), 0xFF);
}

TEST_F(SimBoard, KeyPressHoldsThenReleases) {
    EXPECT_EQ(rackio_in(port_keys) & key_mask, 0x0F);
    sim_press_keys(board_, key_select, 10000);
    // Keys read low while pressed: the select key takes bit 0 out of 0x0F.
    EXPECT_EQ(rackio_in(port_keys) & key_mask, 0x0E);
    // A new press replaces the one before: with no hold time of its own, it leaves no key down
    // although the first had ten seconds to run.
    sim_press_keys(board_, key_previous, 0);
    EXPECT_EQ(rackio_in(port_keys) & key_mask, 0x0F);
}

TEST_F(SimBoard, OutputsReadBack) {
    rackio_out(port_outputs, 0x00);
    rackio_out(port_outputs, relay_mask & 0x05);
    // Reading the latch back and adding bits must keep relays 0x05 set by the write before.
    rackio_out(port_outputs, rackio_in(port_outputs) | status_led_0 | buzzer);
    EXPECT_EQ(sim_outputs(board_), 0x05 | status_led_0 | buzzer);
}

TEST_F(SimBoard, SensorBlockAndVersionOverTheLink) {
    const int16_t temperature[4] = {2500, -32768, 0, 100};
    const uint8_t humidity[4] = {9, 10, 90, 91};
    const uint8_t mains[3] = {207, 0, 255};
    sim_set_sensors(board_, temperature, humidity, mains);
    sim_set_sensor_version(board_, 14);
    // Puts the reset line high, since link_set changes just the bits it is given and the
    // controller ignores the clock while reset is low.
    rackio_out(port_sensor_link, 0xFC);
    link_set(sensor_select, false);
    // What comes back during the command byte is no answer yet, so it is dropped.
    exchange(sensor_command_block);
    EXPECT_EQ(exchange(0), sensor_sync);
    EXPECT_EQ(exchange(0), sensor_sync);
    uint8_t block[sensor_block_size];
    uint8_t sum = 0;
    for (unsigned i = 0; i < sensor_block_size; i++) {
        block[i] = exchange(0);
        if (i + 1 < sensor_block_size)
            sum = (uint8_t)(sum + block[i]);
    }
    // Ending the selection makes the next first byte a command again; without it 0xFF would count
    // as one more byte of this exchange.
    link_set(sensor_select, true);
    EXPECT_EQ(sum, block[20]);
    // 2500 is 0x09C4 and -32768 is 0x8000, high byte first; humidities sit at 8 to 11 and mains
    // values at 12 to 14.
    EXPECT_EQ(block[0], 0x09);
    EXPECT_EQ(block[1], 0xC4);
    EXPECT_EQ(block[2], 0x80);
    EXPECT_EQ(block[3], 0x00);
    EXPECT_EQ(block[8], 9);
    EXPECT_EQ(block[11], 91);
    EXPECT_EQ(block[14], 255);

    link_set(sensor_select, false);
    exchange(sensor_command_version);
    EXPECT_EQ(exchange(0), 14);
    link_set(sensor_select, true);
}

// Returns what the viewer prints. If it can't be started the result is empty, which fails the
// caller's comparison.
std::string racksim(const char* option) {
    std::string command = std::string(RACKSIM_PROGRAM) + " --board " + board_file + " " + option;
    FILE* viewer = popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (viewer && fgets(buffer, sizeof buffer, viewer))
        output += buffer;
    if (viewer)
        pclose(viewer);
    return output;
}

TEST_F(SimBoard, WritesWhileTheResetLineIsLowAreCounted) {
    // The line has to be high before the first snapshot, so that the next write is a real falling
    // edge.
    rackio_out(port_lcd, aux_voltage_reset);
    sim_board before;
    sim_snapshot(board_, &before);
    rackio_out(port_lcd, 0x00);                // pulse falls
    rackio_out(port_lcd, 0x10);                // a write during the pulse
    rackio_out(port_lcd, aux_voltage_reset);   // pulse rises
    rackio_out(port_lcd, aux_voltage_reset | 0x10);
    sim_board after;
    sim_snapshot(board_, &after);
    EXPECT_EQ(after.aux_voltage_resets - before.aux_voltage_resets, 1u);
    // The write during the pulse and the rising write count, as both find the line low. The
    // falling write finds it high, and so does the one after the pulse.
    EXPECT_EQ(after.writes_while_reset_low - before.writes_while_reset_low, 2u);
    rackio_out(port_lcd, aux_voltage_reset);
}

TEST_F(SimBoard, RacksimShowsTheLcdText) {
    lcd_init();
    lcd_text("ZTK 10.0.0.1");
    std::string command = std::string(RACKSIM_PROGRAM) + " --board " + board_file + " --once";
    FILE* viewer = popen(command.c_str(), "r");
    ASSERT_NE(viewer, nullptr);
    std::string view;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, viewer))
        view += buffer;
    EXPECT_EQ(pclose(viewer), 0);
    // The 12 characters are followed by four blanks, as lcd_init cleared the cells.
    EXPECT_NE(view.find("|ZTK 10.0.0.1    |"), std::string::npos) << view;

    // Octal 337 is 0xDF, the display's degree sign; an octal escape ends after three digits, so
    // the C stays a letter. These 11 characters leave the final 1 of the address in the twelfth
    // cell.
    lcd_text("Temp1: 23\337C");
    // 0x80 | 0x41 sets address 0x41, the second cell of the right half, hence position 9.
    lcd_byte(0x80 | (0x40 + 1), false);   // cursor on position 9
    lcd_byte(0x0F, false);              // display, cursor and blink on
    EXPECT_EQ(racksim("--lcd"), "Temp1: 23\u00b0C1    \n") << "the degree sign; the line is not cleared";
    EXPECT_EQ(racksim("--cursor"), "cursor 9 on 1 blink 1\n");
    lcd_byte(0x0C, false);

    // The press is kept in the board file, so it outlasts the program that made it, and the long
    // hold keeps the key down until it is read below.
    command = std::string(RACKSIM_PROGRAM) + " --board " + board_file + " --press menu --hold 10000";
    EXPECT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(rackio_in(port_keys) & key_mask, 0x0F & ~key_menu);
}

// racksim has no board file of its own: --help makes none, and without
// --board or RACKIO_SIM it says so and ends.
TEST(Racksim, HelpAndAMissingBoardCreateNothing) {
    char dir[] = "/tmp/racksimhelpXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string named = std::string(dir) + "/named", given = std::string(dir) + "/given";
    // A board may already be in use at this path, so its absence is checked at the end just when
    // it was absent before.
    bool usual_place_existed = access("/dev/rackio-sim", F_OK) == 0;
    struct run_case {
        std::string command;
        int status;
        const char* shown;
    };
    const std::string racksim = RACKSIM_PROGRAM;
    // The SimBoard suite sets RACKIO_SIM in this process and children inherit it, so each case
    // sets or removes it explicitly.
    const run_case cases[] = {
        {"env -u RACKIO_SIM " + racksim + " --help", 0, "usage:"},
        {"env RACKIO_SIM=" + named + " " + racksim + " --help", 0, "usage:"},
        {"env -u RACKIO_SIM " + racksim + " --board " + given + " --help", 0, "usage:"},
        {"env -u RACKIO_SIM " + racksim + " --once", 2, "racksim: no board file: give --board FILE or set RACKIO_SIM"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.command);
        // Error messages must reach the pipe as well, and an empty input keeps the program from
        // waiting on a terminal.
        FILE* program = popen((c.command + " 2>&1 </dev/null").c_str(), "r");
        ASSERT_NE(program, nullptr);
        std::string output;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, program))
            output += buffer;
        int status = pclose(program);
        // The exit code has a meaning just for a normal exit, not for an end by signal.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_NE(output.find(c.shown), std::string::npos) << output;
    }
    EXPECT_EQ(access(named.c_str(), F_OK), -1);
    EXPECT_EQ(access(given.c_str(), F_OK), -1);
    if (!usual_place_existed) {
        EXPECT_EQ(access("/dev/rackio-sim", F_OK), -1);
    }
    // rmdir takes an empty directory, which this one is when the checks above hold.
    rmdir(dir);
}

}  // namespace
