// The I/O board and the sensor controller through the port interface on
// the simulated board.
#include <vector>

#include "rack/rackio/rackio.h"
#include "rack/vigild/io_board.h"
#include "rack/vigild/sensor_controller.h"
#include "rack/vigild/tests/engine_fixture.h"

using namespace rackio;

namespace {

// The tests work on the simulated board from both sides: sim_ calls set what the hardware
// presents, while the write log and the latches show what the driver did to the ports. The log
// proves order and pulses, the latches only the final level.
class IoBoard : public EngineTest {
protected:
    std::vector<std::pair<unsigned, unsigned>> writes() {
        sim_port_write log[SIM_WRITE_LOG_SIZE];
        // The call is given no array length, so the array must have room for the full log.
        unsigned count = sim_port_writes(board_, log);
        std::vector<std::pair<unsigned, unsigned>> result;
        for (unsigned i = 0; i < count; i++)
            result.push_back({log[i].port, log[i].value});
        return result;
    }
    uint8_t latch(uint16_t port) {
        sim_board copy;
        sim_snapshot(board_, &copy);
        // Latches are indexed from port_base, so only ports of this board may be passed.
        return copy.latch[port - port_base];
    }
    void set_block(int16_t t0, int16_t t1, uint8_t h0, uint8_t h1, uint8_t m0) {
        // Channels without a parameter get ordinary values, here 20 degrees, so a failure points
        // to the ones a test varies.
        const int16_t temperature[4] = {t0, t1, 2000, 2000};
        const uint8_t humidity[4] = {h0, h1, 40, 40};
        const uint8_t mains[3] = {m0, 207, 207};
        sim_set_sensors(board_, temperature, humidity, mains);
    }
};

TEST_F(IoBoard, InitWritesThePortsInOrder) {
    // Drops whatever set-up has logged, so the comparison covers io_init() alone.
    sim_clear_port_writes(board_);
    io_init();
    // Port 0x1B2 goes 0x04, 0x00, 0x04 before it settles at 0xFC. Comparing the whole sequence
    // catches a lost pulse, which the final latch would not show.
    std::vector<std::pair<unsigned, unsigned>> expected = {
        {0x1B3, 0x82}, {0x1B7, 0x92}, {0x1B6, 0x00}, {0x1B0, 0x08},
        {0x1B2, 0x04}, {0x1B2, 0x00}, {0x1B2, 0x04}, {0x1B2, 0xFC}};
    EXPECT_EQ(writes(), expected);
}

TEST_F(IoBoard, SensorBlockIsDecoded) {
    // -32768 checks that the sign survives joining the two bytes, and 231 would turn negative if
    // the mains byte were read as signed.
    set_block(-32768, 2500, 10, 90, 231);
    mc_read_sensors();
    EXPECT_EQ(raw_sensors.raw_temperature[0], -32768);
    EXPECT_EQ(raw_sensors.raw_temperature[1], 2500);
    EXPECT_EQ(raw_sensors.raw_temperature[2], 2000);
    EXPECT_EQ(raw_sensors.raw_humidity[0], 10);
    EXPECT_EQ(raw_sensors.raw_humidity[1], 90);
    EXPECT_EQ(raw_sensors.raw_mains[0], 231);
    EXPECT_EQ(raw_sensors.raw_mains[1], 207);
    EXPECT_TRUE(latch(port_sensor_link) & sensor_select) << "deselected at the end";
}

TEST_F(IoBoard, HumidityOutsideTenToNinetyIsNoSensor) {
    struct {
        uint8_t sent;
        uint8_t stored;
    } cases[] = {{9, 255}, {10, 10}, {90, 90}, {91, 255}, {0, 255}};
    for (auto c : cases) {
        set_block(2000, 2000, c.sent, 40, 207);
        mc_read_sensors();
        EXPECT_EQ(raw_sensors.raw_humidity[0], c.stored) << "humidity byte " << (int)c.sent;
    }
}

TEST_F(IoBoard, BadBlockLeavesEveryValue) {
    enum fault { SYNC, CHECKSUM, ABSENT };
    for (fault f : {SYNC, CHECKSUM, ABSENT}) {
        // The framework calls SetUp() once per test, so it is repeated here to set the fixture up
        // anew for each fault.
        SetUp();
        set_block(2500, -100, 50, 60, 200);
        mc_read_sensors();
        raw_sensor_values good = raw_sensors;
        // The varied values all differ from the good block, so storing any of them before the
        // block is verified would show in the comparison.
        set_block(-500, 100, 20, 30, 100);
        if (f == SYNC)
            sim_set_sensor_sync(board_, sensor_sync, 0xAB);
        if (f == CHECKSUM)
            sim_set_sensor_checksum_error(board_, 1);
        if (f == ABSENT)
            sim_set_sensor_absent(board_, 1);
        mc_read_sensors();
        EXPECT_EQ(memcmp(&good, &raw_sensors, sizeof good), 0) << "fault " << f;
        EXPECT_TRUE(latch(port_sensor_link) & sensor_select) << "fault " << f << " ends deselected";
    }
}

TEST_F(IoBoard, VersionQuery) {
    // Only an answer equal to the expected 14 returns 0. Answers 0 and 255 are stored as 99, the
    // same value a silent controller leaves, while 98 and 1 are stored as sent although they do
    // not match.
    struct {
        uint8_t answer;
        uint8_t version;
        int result;
    } cases[] = {{14, 14, 0}, {0, 99, 1}, {99, 99, 1}, {255, 99, 1}, {98, 98, 1}, {1, 1, 1}};
    for (auto c : cases) {
        sim_set_sensor_version(board_, c.answer);
        EXPECT_EQ(mc_read_version(14), c.result) << "answer " << (int)c.answer;
        EXPECT_EQ(sensor_controller_version, c.version) << "answer " << (int)c.answer;
        EXPECT_TRUE(latch(port_sensor_link) & sensor_select);
    }
    sim_set_sensor_absent(board_, 1);
    EXPECT_EQ(mc_read_version(14), 1);
    EXPECT_EQ(sensor_controller_version, 99);
    // The stored 99 equals the expected version here, so comparing the two alone would wrongly
    // report a match.
    EXPECT_EQ(mc_read_version(99), 1) << "a missing controller never matches";
}

TEST_F(IoBoard, OutputsFollowTheBitTable) {
    set_output(1, 1);
    EXPECT_EQ(port_outputs(), 0x02);
    // Output 1 is switched off under the table that switched it on; after the change of table,
    // clearing it would address 0x04 and leave 0x02 set.
    set_output(1, 0);
    use_board_variant_outputs();
    set_output(1, 1);
    EXPECT_EQ(port_outputs(), 0x04);
    // In the variant table output 1 is 0x04 and output 2 is 0x02, so both give 0x06 and clearing
    // output 1 leaves 0x02.
    set_output(2, 1);
    EXPECT_EQ(port_outputs(), 0x06);
    set_output(1, 0);
    EXPECT_EQ(port_outputs(), 0x02);
}

TEST_F(IoBoard, LedsAndBuzzerKeepTheRelays) {
    // Relay bit 0x01 must survive every later step. The LEDs add 0x20, 0x40 and 0x10 and the
    // buzzer 0x80, giving 0xF1; taking away 0x40 and 0x80 leaves 0x31.
    set_output(0, 1);
    set_status_led(0, 1);
    EXPECT_EQ(port_outputs(), 0x21);
    set_status_led(1, 1);
    EXPECT_EQ(port_outputs(), 0x61);
    set_status_led(2, 1);
    EXPECT_EQ(port_outputs(), 0x71);
    set_buzzer(1);
    EXPECT_EQ(port_outputs(), 0xF1);
    set_status_led(1, 0);
    set_buzzer(0);
    EXPECT_EQ(port_outputs(), 0x31);
}

TEST_F(IoBoard, IndexesOutOfRangeChangeNothing) {
    sim_clear_port_writes(board_);
    set_output(4, 1);
    set_status_led(3, 1);
    alert_reset_on(4);
    // An empty log shows more than unchanged outputs: the port was not even rewritten with its old
    // value.
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(port_outputs(), 0x00);
    EXPECT_EQ(read_input_line(14), 0);
}

TEST_F(IoBoard, InputLinesAndTheirPolarity) {
    for (unsigned line = 0; line < INPUT_LINES; line++) {
        EXPECT_EQ(read_input_line(line), 0) << "line " << line;
        sim_set_input(board_, line, 1);
        // Reading all lines while one is active catches wrong polarity as well as two lines mapped
        // to the same bit.
        for (unsigned other = 0; other < INPUT_LINES; other++)
            EXPECT_EQ(read_input_line(other), other == line) << "line " << line << " read as " << other;
        sim_set_input(board_, line, 0);
    }
    sim_set_overload(board_, 1);
    EXPECT_NE(read_overload(), 0);
    sim_set_overload(board_, 0);
    EXPECT_EQ(read_overload(), 0);
}

TEST_F(IoBoard, ResetLines) {
    alert_reset_on(2);
    // The reset line is asserted by clearing its bit: 0xFC without 0x40 is 0xBC.
    EXPECT_EQ(latch(port_sensor_link), 0xBC);
    alert_reset_off(2);
    EXPECT_EQ(latch(port_sensor_link), 0xFC);

    sim_board before;
    sim_snapshot(board_, &before);
    sim_clear_port_writes(board_);
    ::aux_voltage_reset();
    sim_board after;
    sim_snapshot(board_, &after);
    EXPECT_EQ(after.aux_voltage_resets, before.aux_voltage_resets + 1);
    // The pulse goes low and then returns to 0x08, the value io_init() writes to this port.
    std::vector<std::pair<unsigned, unsigned>> expected = {{0x1B0, 0x00}, {0x1B0, 0x08}};
    EXPECT_EQ(writes(), expected);
}

}  // namespace
