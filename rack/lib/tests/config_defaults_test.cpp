/*
 * Floods a configuration area and a status area with a marker byte, runs init_config_defaults over
 * them, and tells written fields from untouched ones by looking for that byte. The fixture passes
 * both areas through the globals config_memory and status_memory, which are set together with
 * starttime before the call. One test walks through the whole result, another repeats the call
 * with 0 to see the network settings survive, and the last lets a living process own lock_pid and
 * expects the caller to exit with status 1.
 */
#include "rack/lib/config_defaults.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "rack/lib/area_lock.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/start_time.h"
#include "rack/lib/tests/console_capture.h"

namespace {

// Differs from zero and from the defaults checked below, so a field set to 0 can be told from one
// that was never written.
constexpr uint8_t fill_byte = 0xA5;
constexpr uint32_t test_start = 1700000000;

class ConfigDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        memset(config_.get(), fill_byte, sizeof(sysconfig));
        memset(status_.get(), fill_byte, sizeof(sysstat));
        // The fill would leave 0xA5A5A5A5 here, which reads as a lock owner's pid; zero means the
        // lock is free, so init_config_defaults can take it.
        config_->lock_pid = 0;
        config_memory = config_.get();
        status_memory = status_.get();
        starttime = test_start;
    }
    void TearDown() override {
        // The globals are cleared before the fixture's unique_ptrs free the areas, so no pointer
        // to freed memory outlives a test.
        config_memory = nullptr;
        status_memory = nullptr;
        starttime = 0;
    }
    std::unique_ptr<sysconfig> config_ = std::make_unique<sysconfig>();
    std::unique_ptr<sysstat> status_ = std::make_unique<sysstat>();
};

// Works on raw bytes, so one call can span several neighbouring fields; a size of 0 gives true.
bool all_bytes(const void* field, size_t size, uint8_t value) {
    const uint8_t* bytes = static_cast<const uint8_t*>(field);
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != value)
            return false;
    return true;
}

TEST_F(ConfigDefaults, FactoryConfiguration) {
    init_config_defaults(1);
    const sysconfig& c = *config_;
    EXPECT_EQ(c.lock_pid, 0u) << "released";
    EXPECT_EQ(c.change_counter, 1u);
    EXPECT_EQ(c.user_count, 0);
    EXPECT_EQ(c.reconfigure_request, 0);
    // Compares just the members laid out before fd, so the order of members in aux_device matters:
    // one moved behind fd would drop out of this check.
    EXPECT_EQ(memcmp(&c.aux, &aux_device_table[0], offsetof(aux_device, fd)), 0);
    EXPECT_TRUE(all_bytes(&c.aux.fd, 8, fill_byte)) << "the live line's descriptor and open flag stay";
    EXPECT_STREQ(c.aux.name, "<No device>");
    for (int i = 0; i < MAX_USERS; i++) {
        EXPECT_STREQ(c.users[i].name, "");
        EXPECT_STREQ(c.users[i].password, "");
        EXPECT_STREQ(c.users[i].key, "");
        EXPECT_EQ(c.users[i].write_right, 0);
        EXPECT_EQ(c.reader.access_mark[i], 0u);
    }
    EXPECT_STREQ(c.unknown_user.name, "unknown user");
    EXPECT_STREQ(c.unknown_user.password, "");
    // Index 12 lies past the user slots, since the loop above wants 0 for every index below
    // MAX_USERS.
    EXPECT_EQ(c.reader.access_mark[12], 1u);
    EXPECT_EQ(c.interface_state, 0);
    EXPECT_EQ(c.bootp, 1);
    // Four addresses of 4 bytes are checked as one run of 16, which relies on them lying side by
    // side in sysconfig.
    EXPECT_TRUE(all_bytes(c.ip_address, 16, 0)) << "address, broadcast, netmask, gateway";
    EXPECT_STREQ(c.name, "ZTK");
    EXPECT_EQ(strlen(c.contact), 36u);
    EXPECT_STREQ(c.location, "Zetrak");
    EXPECT_STREQ(c.read_community, "vortex");
    EXPECT_STREQ(c.trap_community, "vortex");
    EXPECT_STREQ(c.write_community, "tamblor");
    // One sum stands for seven fields; as long as none is negative, it is 0 only if each of them
    // is 0.
    EXPECT_EQ(c.log_destination_count + c.trap_destination_count + c.read_access_count +
                  c.write_access_count + c.auth_traps + c.snmp_access + c.message_log,
              0);
    for (int n = 0; n < OUTPUT_COUNT; n++) {
        EXPECT_EQ(std::string(c.outputs[n].description), "Output " + std::to_string(n + 1));
        EXPECT_EQ(c.outputs[n].switch_count, 0u);
        EXPECT_EQ(c.outputs[n].time_stamp, test_start);
        EXPECT_EQ(c.outputs[n].effect, 0);
        EXPECT_TRUE(all_bytes(c.outputs[n].filter, sizeof c.outputs[n].filter, 0));
        EXPECT_TRUE(all_bytes(&c.outputs[n].logic, 4, fill_byte)) << "logic is not a default";
    }
    for (const input_record& input : c.inputs) {
        EXPECT_STREQ(input.description, "");
        EXPECT_EQ(input.state + input.change_count + input.alert_reset_request, 0);
        EXPECT_EQ(input.change_time, test_start);
    }
    for (int n = 0; n < MAINS_CHANNELS; n++) {
        EXPECT_EQ(std::string(c.mains[n].description), "Mains " + std::to_string(n + 1));
        EXPECT_EQ(c.mains[n].voltage, 0);
        const mains_cal_record& cal = c.calibration.channel[n];
        // EXPECT_EQ compares doubles exactly, so the defaults must come from the same quotients; a
        // rounded literal such as 0.961 for 173/180 would fail.
        EXPECT_EQ(cal.m1, 173.0 / 180.0);
        EXPECT_EQ(cal.b1, -253.0 / 18.0);
        EXPECT_EQ(cal.m2, 0.8);
        EXPECT_EQ(cal.b2, 23.0);
        EXPECT_TRUE(all_bytes(&cal.u1, 8, fill_byte)) << "u1 and ad1 untouched";
    }
    EXPECT_TRUE(all_bytes(&c.calibration.type, 4, fill_byte));
    EXPECT_EQ(c.calibration_mode, 0);
    EXPECT_EQ(c.temperature_count, 4);
    EXPECT_EQ(c.humidity_count, 4);
    for (int n = 0; n < 4; n++) {
        EXPECT_STREQ(c.temperatures[n].description, "");
        EXPECT_EQ(c.temperatures[n].value, 20);
        EXPECT_EQ(std::string(c.humidities[n].description), "Humidity " + std::to_string(n + 1));
        EXPECT_EQ(c.humidities[n].value, 0);
    }
    for (int n = 0; n < FILTER_COUNT; n++) {
        const filter_entry& f = c.filters[n];
        EXPECT_EQ(std::string(f.description), "Filter " + std::to_string(n + 1));
        EXPECT_EQ(f.effect + f.trap + f.led + f.buzzer + f.priority, 0);
        EXPECT_TRUE(all_bytes(f.input_effect, sizeof f.input_effect, 0));
        for (int j = 0; j < 4; j++) {
            EXPECT_EQ(f.temperature_thres_a[j], 40);
            EXPECT_EQ(f.temperature_thres_b[j], 40);
            EXPECT_EQ(f.humidity_thres_a[j], 40);
            EXPECT_EQ(f.humidity_thres_b[j], 40);
        }
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(f.mains_thres_a[j], 150);
            EXPECT_EQ(f.mains_thres_b[j], 150);
        }
        // -1 stands for no feedback filter, because 0 is already the index of "Filter 1".
        EXPECT_EQ(f.feedback_filter[0], -1);
        EXPECT_EQ(f.feedback_filter[1], -1);
        EXPECT_EQ(f.confirm_request + f.confirmation + f.reactivation, 0);
    }
    EXPECT_EQ(c.reader.opener_time, DEFAULT_OPENER_TIME);
    EXPECT_TRUE(all_bytes(&c.reader.opener_logic, 4, fill_byte));
    EXPECT_TRUE(all_bytes(&c.reboot, 4, fill_byte));
    EXPECT_TRUE(all_bytes(&c.ups, sizeof c.ups, fill_byte));
    EXPECT_TRUE(all_bytes(&c.reader.reader_pid, 4, fill_byte));

    const sysstat& s = *status_;
    EXPECT_TRUE(all_bytes(s.filter_result, sizeof s.filter_result, 0));
    EXPECT_TRUE(all_bytes(s.filter_previous_result, sizeof s.filter_previous_result, 0));
    EXPECT_EQ(s.ring_index, -1);
    EXPECT_EQ(s.message_count, 0);
    EXPECT_TRUE(all_bytes(s.filter_disabled, sizeof s.filter_disabled, fill_byte));
}

TEST_F(ConfigDefaults, WithoutNetworkResetTheNetworkStays) {
    init_config_defaults(1);
    const uint8_t address[4] = {10, 0, 0, 5};
    memcpy(config_->ip_address, address, 4);
    config_->bootp = 0;
    config_->interface_state = 1;
    config_->reader.opener_time = 12;
    // The second call runs over values changed after the first, so anything it resets shows up as
    // a difference below.
    init_config_defaults(0);
    EXPECT_EQ(memcmp(config_->ip_address, address, 4), 0);
    EXPECT_EQ(config_->bootp, 0);
    EXPECT_EQ(config_->interface_state, 1);
    EXPECT_EQ(config_->reader.opener_time, 12) << "a time already set stays";
}

TEST_F(ConfigDefaults, LockHeldElsewhereEndsTheDaemon) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // The child drops its own copy of the write end; otherwise its read would never see end of
        // file and the child would never finish.
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(fds[0]);
    config_->lock_pid = (uint32_t)holder;
    // Waiting for the lock costs no real time, so the attempts to get it run out at once.
    lock_pause = [](unsigned) {};
    // The statement runs in a child process, so the exit ends that child and not the test program.
    EXPECT_EXIT(
        {
            ConsoleCapture console;
            init_config_defaults(1);
            (void)console;
        },
        ::testing::ExitedWithCode(1), "");
    // Closing the write end makes the holder's read return 0 and lets it exit. This must come
    // before waitpid, which would otherwise block for good.
    close(fds[1]);
    waitpid(holder, nullptr, 0);
}

}  // namespace
