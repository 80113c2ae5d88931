// The syslog datagram's bytes, and log_message's destinations.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "rack/lib/network_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/tests/virtual_clock.h"
#include "rack/vigild/syslog_sender.h"

namespace {

class SyslogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the local time zone, so the expected stamps do not depend on the host; tzset()
        // makes the C library take up the change.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // 12 March 2020, 10:04:05 UTC.
    VirtualClock clock{1584007445};
};

TEST_F(SyslogTest, ADatagramIsPriorityStampTextAndAZeroByte) {
    char datagram[SYSLOG_DATAGRAM_MAX];
    // The priority is 5 * 8 + 2 = 42. The length is 4 for "<42>", 16 for the stamp and its blank,
    // 1 for the text and 1 for the zero byte: 22.
    size_t length = format_syslog(datagram, 2, 5, "x");
    EXPECT_EQ(length, 22u);
    EXPECT_EQ(std::string(datagram, length), std::string("<42>Mar 12 10:04:05 x\0", 22));
    clock.set(1583222400);  // 3 March: the day is padded with a blank
    length = format_syslog(datagram, 7, 23, "");
    EXPECT_EQ(std::string(datagram, length), std::string("<191>Mar  3 08:00:00 \0", 22));
}

TEST_F(SyslogTest, LongTextsAreCutTo1700Characters) {
    std::string text(1800, 'a');
    char datagram[SYSLOG_DATAGRAM_MAX];
    size_t length = format_syslog(datagram, 2, 5, text.c_str());
    // The text starts at offset 4 + 16 = 20, and the whole is 1721 bytes with the zero byte.
    EXPECT_EQ(length, 4 + 16 + 1700 + 1u);
    EXPECT_EQ(std::string(datagram + 20, 1700), text.substr(0, 1700));
    EXPECT_EQ(datagram[length - 1], '\0');
}

TEST_F(SyslogTest, WithoutTheConfigurationAreaNothingIsSent) {
    install_syslog_sender();
    EXPECT_EQ(log_message_sender, send_network_log);
    config_memory = nullptr;
    log_message("before the area exists");  // must not touch memory
    // The sender is a global, so it is taken out again for later tests.
    log_message_sender = nullptr;
}

}  // namespace
