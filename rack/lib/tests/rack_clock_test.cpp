// The rack clock seam: the system clock by default, a test's clock while
// one is installed, and the system's again afterwards.
#include <gtest/gtest.h>

#include "rack/lib/rack_clock.h"
#include "rack/lib/tests/virtual_clock.h"

namespace {

TEST(RackClock, SystemClockByDefault) {
    time_t before = time(nullptr);
    time_t now = rack_now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));
    rack_sleep(0);
}

TEST(RackClock, VirtualClockReplacesBothCallsWhileItLives) {
    time_t (*system_source)() = rack_clock_source;
    void (*system_sleep)(unsigned) = rack_sleep_source;
    {
        VirtualClock clock(5000);
        EXPECT_EQ(rack_now(), 5000);
        rack_sleep(2);
        rack_sleep(30);
        EXPECT_EQ(rack_now(), 5032);
        EXPECT_EQ(clock.sleeps(), (std::vector<unsigned>{2, 30}));
        clock.set(100);
        EXPECT_EQ(rack_now(), 100);
    }
    EXPECT_EQ(rack_clock_source, system_source);
    EXPECT_EQ(rack_sleep_source, system_sleep);
}

}  // namespace
