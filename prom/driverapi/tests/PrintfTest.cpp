/*
 * Runs Koral_driverPrintf under a TestKernel that collects what is printed. One test walks the
 * length limits, the other compares a mixed format with snprintf.
 */
#include "platform/koral/TestKernel.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>

namespace {

TEST(KoralDriverPrintf, PrintsOnlyTextsOfOneTo255Characters) {
    struct Case {
        size_t length;
        bool printed;
    } cases[] = {{0, false}, {1, true}, {255, true}, {256, false}, {300, false}};
    for (const Case& c : cases) {
        // A new kernel for each case, because printed gathers the output of successive calls.
        TestKernel kernel;
        std::string text(c.length, 'p');
        int result = Koral_driverPrintf("%s", text.c_str());
        EXPECT_EQ(kernel.printed, c.printed ? text : "") << c.length;
        // A refused text returns one less than its length: 256 gives 255 and the empty text gives
        // -1.
        EXPECT_EQ(result, c.printed ? int(c.length) : int(c.length) - 1) << c.length;
    }
}

TEST(KoralDriverPrintf, FormatsLikeTheCLibrary) {
    TestKernel kernel;
    Koral_driverPrintf("%s: link %s %02x:%08x %4.4x %#x %#02x %ld %hx %c", "eth0", "up", 5, 0xbeef, 0x12, 0x1f, 3,
                       -7L, 0x12345, '!');
    char expected[256];
    snprintf(expected, sizeof expected, "%s: link %s %02x:%08x %4.4x %#x %#02x %ld %hx %c", "eth0", "up", 5,
             0xbeef, 0x12, 0x1f, 3, -7L, 0x12345, '!');
    EXPECT_EQ(kernel.printed, expected);
}

}  // namespace
