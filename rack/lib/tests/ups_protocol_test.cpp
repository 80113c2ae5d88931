// The UPS protocol's answer handling on a pseudo-terminal: the test writes
// each answer on the master side after the query went out.
#include "rack/lib/ups_protocol.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "rack/lib/sysconfig.h"
#include "rack/lib/tests/console_capture.h"

namespace {

constexpr uint8_t guard_byte = 0x5A;
constexpr int32_t old_value = 7;

// The block between guard bytes, so that a write past it shows.
struct guarded_status {
    uint8_t before[64];
    ups_status status;
    uint8_t after[64];
};

// The code under test uses slave_, while the test plays the UPS on master_. The failure count
// lives in the parser and outlasts a test, so tests that depend on it first clear it with a good
// answer.
class UpsLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        set_time_out(1);
        memset(&record_, 0, sizeof record_);
        record_.fd = slave_;
        memset(block_.get(), guard_byte, sizeof(guarded_status));
    }
    void TearDown() override {
        close(master_);
        close(slave_);
    }
    // The line as the AUX service sets it up, with `tenths` as VTIME.
    void set_time_out(int tenths) {
        struct termios settings;
        tcgetattr(slave_, &settings);
        cfmakeraw(&settings);
        // With VMIN 0 a read waits at most VTIME tenths of a second and then returns 0, which the
        // parser takes as the end of the answer.
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = (cc_t)tenths;
        tcsetattr(slave_, TCSANOW, &settings);
    }
    void reset(uint32_t model) { ups_reset_status(&status(), model); }
    ups_status& status() { return block_->status; }
    void write_answer(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // Queries `variable` and answers it with `bytes`: ups_parse_reply's result.
    int ask(int variable, const std::string& bytes, int line = 0) {
        // The query must come first, because ups_query throws away unread input. With `bytes`
        // empty the UPS stays silent and the result is -1.
        ups_query_var(&status(), variable, &record_);
        if (!bytes.empty())
            write_answer(bytes);
        return ups_parse_reply(&status(), &record_, line);
    }
    // The same for a per-line NetPro command with its '.' replaced.
    int ask_line(int variable, const char* command, const std::string& value, int line) {
        // ups_query does not set polled_variable, so it is set here; the parser picks the field by
        // it. The answer repeats the command ahead of the value, as the parser expects from a
        // NetPro.
        status().polled_variable = variable;
        ups_query(&status(), command, &record_);
        write_answer(command + value + "\r\n");
        return ups_parse_reply(&status(), &record_, line);
    }
    bool guards_intact() {
        for (size_t i = 0; i < sizeof block_->before; i++)
            if (block_->before[i] != guard_byte || block_->after[i] != guard_byte)
                return false;
        return true;
    }
    int master_ = -1, slave_ = -1;
    aux_device record_;
    std::unique_ptr<guarded_status> block_ = std::make_unique<guarded_status>();
};

TEST_F(UpsLine, NetProAnswersRefusalsAndLines) {
    reset(AUX_NETPRO_UPS);
    EXPECT_STREQ(status().query_table[15].command, "vI.I");
    EXPECT_STREQ(status().query_table[17].command, "vI.I");
    // The query is "vBU?\r", so three characters of echo are dropped and "272" is converted.
    EXPECT_EQ(ask(8, "vBU272\r\n"), 0);
    EXPECT_STREQ(status().query, "vBU?\r");
    EXPECT_EQ(status().battery_voltage, 272);
    EXPECT_EQ(status().data_flag, 1u);
    EXPECT_EQ(status().answer_state, (uint32_t)UPS_ANSWER_LINE_END);

    int failures = ups_failure_count();
    EXPECT_EQ(ask(8, "vBU?\r\n"), -2);
    EXPECT_EQ(status().battery_voltage, 272) << "a refusal stores nothing";
    EXPECT_EQ(ups_failure_count(), failures) << "nor counts as a failure";

    status().input_voltage[0] = status().input_voltage[2] = old_value;
    // The echo "vI1U" is dropped and the conversion of "231.7" stops at the dot, so word 1 gets
    // 231 and its neighbours stay.
    EXPECT_EQ(ask_line(14, "vI1U", "231.7", 1), 0);
    EXPECT_EQ(status().input_voltage[1], 231);
    EXPECT_EQ(status().input_voltage[0], old_value);
    EXPECT_EQ(status().input_voltage[2], old_value);

    // alarm_value_b has a single word, so the answers 20, 21 and 22 replace one another. Byte 448
    // of the block must not change meanwhile.
    const uint8_t gap_before = reinterpret_cast<uint8_t*>(&status())[448];
    for (int line = 0; line < UPS_LINES; line++)
        EXPECT_EQ(ask_line(32, ("vA" + std::to_string(line) + "b").c_str(), std::to_string(20 + line), line), 0);
    EXPECT_EQ(status().alarm_value_b, 22) << "one word keeps line 3's answer";
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&status())[448], gap_before);

    // Only the bytes ahead of `model` are compared, since the query and answer texts do change.
    ups_status before = status();
    EXPECT_EQ(ask(56, "vZa5\r\n"), 0);
    EXPECT_EQ(memcmp(&before, &status(), offsetof(ups_status, model)), 0) << "55 to 57 store nothing";
    EXPECT_EQ(ups_query_var(&status(), 58, &record_), -1);
}

TEST_F(UpsLine, NetProAnswerShorterThanItsEcho) {
    reset(AUX_NETPRO_UPS);
    status().battery_voltage = old_value;
    strcpy(status().serial_number, "old");
    // "vB" is shorter than the echo "vBU", so all of it is dropped; the empty rest is stored as 0
    // for a number and as an empty text for a string.
    EXPECT_EQ(ask(8, "vB\r\n"), 0);
    EXPECT_EQ(status().battery_voltage, 0);
    EXPECT_EQ(ask(2, "v\r\n"), 0);
    EXPECT_STREQ(status().serial_number, "");
}

TEST_F(UpsLine, ApcAnswers) {
    reset(AUX_APC_SMARTUPS);
    status().input_voltage[1] = status().input_voltage[2] = old_value;
    EXPECT_EQ(ask(14, "230.4\r\n"), 0);
    EXPECT_STREQ(status().query, "L") << "no line end";
    EXPECT_EQ(status().input_voltage[0], 230);
    EXPECT_EQ(status().input_voltage[1], old_value);
    EXPECT_EQ(status().input_voltage[2], old_value);
    EXPECT_EQ(ask(1, "Smart-UPS 1000\r\n"), 0);
    EXPECT_STREQ(status().model_name, "Smart-UPS 1000");
    // Conversion stops at the first character that is not a digit, and a value too large for 32
    // bits is held at the limit.
    EXPECT_EQ(ask(7, "-12abc\r\n"), 0);
    EXPECT_EQ(status().charge_remaining, -12);
    EXPECT_EQ(ask(8, "99999999999\r\n"), 0);
    EXPECT_EQ(status().battery_voltage, INT32_MAX);
}

// Of each long answer the 80-byte answer buffer keeps 79 bytes, still more than the longest field
// takes. The cut tested is therefore the one at the field: size - 1 characters and the NUL.
TEST_F(UpsLine, TextsAreCutToTheirFields) {
    struct {
        uint32_t model;
        int variable;
        const char* echo;
        size_t kept;
        size_t offset, size;
    } cases[] = {
        {AUX_APC_SMARTUPS, 0, "", 32, offsetof(ups_status, manufacturer), 33},
        {AUX_APC_SMARTUPS, 1, "", 64, offsetof(ups_status, model_name), 65},
        {AUX_APC_SMARTUPS, 2, "", 65, offsetof(ups_status, serial_number), 66},
        {AUX_APC_SMARTUPS, 3, "", 32, offsetof(ups_status, software_version), 33},
        {AUX_NETPRO_UPS, 4, "vDC", 34, offsetof(ups_status, identity), 35},
    };
    for (const auto& c : cases) {
        reset(c.model);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&status());
        // The fill stops ahead of `model`, because the parser needs the model to handle the
        // answer.
        memset(bytes, guard_byte, offsetof(ups_status, model));
        EXPECT_EQ(ask(c.variable, c.echo + std::string(100, 'x') + "\r\n"), 0);
        EXPECT_EQ(strnlen(reinterpret_cast<char*>(bytes + c.offset), c.size), c.kept) << c.variable;
        EXPECT_EQ(bytes[c.offset + c.size], guard_byte) << "the next field is untouched";
        if (c.offset > 0) {
            EXPECT_EQ(bytes[c.offset - 1], guard_byte);
        }
    }
}

TEST_F(UpsLine, LongAndEndlessAnswersStayInTheBuffer) {
    reset(AUX_NETPRO_UPS);
    // 300 bytes arrive, 79 are kept, and dropping "vBU" leaves 76.
    EXPECT_EQ(ask(8, "vBU" + std::string(297, '7')), 0);
    EXPECT_EQ(strlen(status().answer), 79u - 3) << "79 bytes kept, the echo dropped";
    EXPECT_TRUE(guards_intact());

    std::atomic<bool> stop{false};
    ups_query_var(&status(), 10, &record_);
    std::thread noise([&] {
        const std::string chunk(64, '5');
        while (!stop)
            if (write(master_, chunk.data(), chunk.size()) < 0)
                break;
    });
    int read = ups_read_reply(&status(), &record_);
    stop = true;
    // stop is set first; the flush then frees a writer blocked on a full terminal, so it sees stop
    // and join returns.
    tcflush(slave_, TCIFLUSH);
    noise.join();
    EXPECT_EQ(read, UPS_ANSWER_LIMIT) << "an endless answer ends";
    EXPECT_EQ(strlen(status().answer), 79u);
    EXPECT_TRUE(guards_intact());
}

TEST_F(UpsLine, ConsecutiveFailuresResetTheBlock) {
    set_time_out(0);   // a silent line answers at once
    reset(AUX_APC_SMARTUPS);
    ASSERT_EQ(ask(8, "27.0\r\n"), 0);
    ASSERT_EQ(ups_failure_count(), 0) << "an answer clears the count";
    // These 60 must not add to the 100 below: the good answer between them sets the count back to
    // 0.
    for (int i = 0; i < 60; i++)
        ASSERT_EQ(ask(8, ""), -1);
    ASSERT_EQ(ask(7, "100\r\n"), 0);
    for (int i = 0; i < UPS_FAILURE_LIMIT; i++)
        ASSERT_EQ(ask(8, ""), -1);
    EXPECT_EQ(status().battery_voltage, 27) << "scattered and 100 failures keep the block";
    EXPECT_EQ(status().data_flag, 1u);
    // The 101st failure in a row goes over the limit and resets the block, keeping the model and
    // its query table.
    EXPECT_EQ(ask(8, ""), -1);
    EXPECT_EQ(status().battery_voltage, 0);
    EXPECT_EQ(status().data_flag, 0u);
    EXPECT_EQ(status().link_state, (uint32_t)UPS_LINK_RESET);
    EXPECT_EQ(status().polled_variable, -1);
    EXPECT_EQ(status().model, (uint32_t)AUX_APC_SMARTUPS);
    EXPECT_STREQ(status().query_table[8].command, "B");
    EXPECT_EQ(ups_failure_count(), 0);
}

TEST_F(UpsLine, NoLineAndBadDescriptor) {
    ConsoleCapture console;
    reset(AUX_APC_SMARTUPS);
    aux_device none = record_;
    // Descriptor 0 stands for no line and gives -1 without a message, while -1 makes read fail
    // with EBADF.
    none.fd = 0;
    EXPECT_EQ(ups_read_reply(&status(), &none), -1);
    aux_device closed = record_;
    closed.fd = -1;
    // Allows the message again, in case an earlier test has used it up.
    ups_line_changed();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(ups_read_reply(&status(), &closed), -1);
    std::string text = console.text();
    EXPECT_EQ(text, "\rvigild: UPS: fd not open for reading!\r\n") << "once per opening";
}

}  // namespace

namespace {

TEST_F(UpsLine, SilentUpsPassEndsAtTheReset) {
    set_time_out(0);
    auto config = std::make_unique<sysconfig>();
    memset(config.get(), 0, sizeof(sysconfig));
    ups_reset_status(&config->ups, AUX_NETPRO_UPS);
    // One good answer clears failures that earlier tests may have left, because the passes below
    // are counted from 0.
    ups_query_var(&config->ups, 0, &record_);
    ASSERT_EQ(write(master_, "vDmNP\r\n", 7), 7);
    ASSERT_EQ(ups_parse_reply(&config->ups, &record_, 0), 0);
    ASSERT_EQ(ups_failure_count(), 0);
    // 90 failed queries a pass: the first pass ends normally, the second at
    // the reset, and polling starts at variable 0 with the next pass.
    ups_poll(config.get(), &record_);
    EXPECT_EQ(config->ups.polled_variable, UPS_POLL_END);
    EXPECT_EQ(config->ups.link_state, (uint32_t)UPS_LINK_QUERY_SENT);
    // The first pass left 90 failures, so the eleventh query of this one is the 101st failure and
    // resets the block.
    ups_poll(config.get(), &record_);
    EXPECT_EQ(config->ups.polled_variable, -1);
    EXPECT_EQ(config->ups.link_state, (uint32_t)UPS_LINK_RESET);
}

}  // namespace
