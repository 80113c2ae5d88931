/*
 * Runs the monitoring engine inside the test process, with static objects in place of the shared
 * areas and a temporary file as the I/O board. The board file is made once per program, attached
 * once per suite and put back to its starting state before each test. SetUp points the engine's
 * globals at the test's objects, and TearDown takes them away again. Traps and network-log lines
 * end up in static vectors, since the engine reaches them through plain functions.
 */
#include "rack/vigild/tests/engine_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rack/lib/config_defaults.h"
#include "rack/lib/mains_cal.h"
#include "rack/lib/network_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/filter_engine.h"
#include "rack/vigild/filter_trap.h"
#include "rack/vigild/input_sampling.h"
#include "rack/vigild/io_board.h"
#include "rack/vigild/outputs.h"
#include "rack/vigild/sensor_controller.h"

namespace {

std::string board_file;

// Static, so the addresses stay the same from test to test; SetUp clears the contents in place.
sysconfig test_config;
sysstat test_status;

}  // namespace

sim_board* EngineTest::board_ = nullptr;
std::vector<sent_trap> EngineTest::traps;
std::vector<std::string> EngineTest::log_lines;

// Defines the function that the engine calls for a trap, so linking this file is what captures
// them.
void send_filter_trap(int number, const char* text) { EngineTest::traps.push_back({number, text}); }

// The port layer picks its board once per process: one board file serves
// every test of the program.
class BoardFile : public ::testing::Environment {
public:
    // Global environments are set up before the first suite, so RACKIO_SIM is in place before a
    // test can touch a port. mkstemp reserves the name; its descriptor is not needed further.
    void SetUp() override {
        char name[] = "/tmp/vigild-engine-boardXXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        board_file = name;
        setenv("RACKIO_SIM", name, 1);
    }
    void TearDown() override { unlink(board_file.c_str()); }
};
::testing::Environment* const board_environment = ::testing::AddGlobalTestEnvironment(new BoardFile);

void EngineTest::SetUpTestSuite() {
    board_ = sim_board_attach(board_file.c_str());
    ASSERT_NE(board_, nullptr);
}

void EngineTest::TearDownTestSuite() {
    sim_board_detach(board_);
    board_ = nullptr;
}

// Some tests call this again between cases, so it has to restore everything they change. The
// virtual clock is a member and is not reset here: time runs on across such calls.
void EngineTest::SetUp() {
    // The board back to its power-on inputs and sensors.
    for (unsigned line = 0; line < INPUT_LINES; line++)
        sim_set_input(board_, line, 0);
    sim_set_overload(board_, 0);
    const int16_t temperature[4] = {2000, 2000, 2000, 2000};
    const uint8_t humidity[4] = {40, 40, 40, 40};
    const uint8_t mains[3] = {207, 207, 207};
    sim_set_sensors(board_, temperature, humidity, mains);
    sim_set_sensor_sync(board_, rackio::sensor_sync, rackio::sensor_sync);
    sim_set_sensor_checksum_error(board_, 0);
    sim_set_sensor_absent(board_, 0);
    sim_set_sensor_version(board_, 14);

    // Clearing comes first and the pointers next, because init_config_defaults is passed no area
    // to fill.
    memset(&test_config, 0, sizeof test_config);
    memset(&test_status, 0, sizeof test_status);
    config_memory = &test_config;
    status_memory = &test_status;
    init_config_defaults(1);
    for (mains_cal_record& channel : test_config.calibration.channel)
        cal_defaults(&channel, 0);

    // Output 1 is bit 0 and output 4 is bit 3. The table is global and would otherwise keep an
    // earlier test's changes.
    const uint8_t standard[OUTPUT_COUNT] = {0x01, 0x02, 0x04, 0x08};
    memcpy(output_bit_table, standard, sizeof standard);
    io_init();
    clear_outputs();
    reset_filter_engine();
    memset(debounce_count, 0, sizeof debounce_count);
    raw_sensors = raw_sensor_values{};
    sensor_controller_version = 0;
    // Emptied after io_init and clear_outputs, whose own port writes would otherwise count as the
    // test's. The captured traps and lines are emptied last for the same reason.
    sim_clear_port_writes(board_);
    traps.clear();
    log_lines.clear();
    log_message_sender = [](const char* text) { log_lines.push_back(text); };
}

void EngineTest::TearDown() {
    // The sender and both areas are withdrawn, so nothing run between tests still reaches this
    // test's state.
    log_message_sender = nullptr;
    config_memory = nullptr;
    status_memory = nullptr;
}

uint8_t EngineTest::port_outputs() { return sim_outputs(board_); }

sysconfig& EngineTest::config() { return test_config; }
sysstat& EngineTest::status() { return test_status; }
// Filters and outputs are numbered from 1 as users see them, while the arrays start at 0:
// filter(1) is filters[0].
filter_entry& EngineTest::filter(int number) { return test_config.filters[number - 1]; }
output_record& EngineTest::output(int number) { return test_config.outputs[number - 1]; }
