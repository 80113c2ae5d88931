/*
 * Drives console output, UART setup and the board reset through the hosted ports, which collect
 * the characters sent and can record port writes. The enabled state of the console outlives a
 * test, so tests that expect output enable it first.
 */
#include "platform/hosted/HostedPorts.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Reload.h"
#include "prom/kernel/Uart.h"
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Console, PolledOutputAddsCarriageReturnAfterNewline) {
    console_enable();
    HostedPorts::consoleOutput().clear();
    Console::write("a\nb", 3);
    EXPECT_EQ(HostedPorts::consoleOutput(), "a\n\rb");
}

// Both the return value and the output count the cut text, 255 of the 300 characters.
TEST(Console, PrintfCutsAt255Characters) {
    console_enable();
    HostedPorts::consoleOutput().clear();
    std::string text(300, 'x');
    EXPECT_EQ(Console::printf("%s", text.c_str()), 255);
    EXPECT_EQ(HostedPorts::consoleOutput(), std::string(255, 'x'));
}

TEST(Console, NothingIsSentWhileDisabled) {
    console_disable();
    HostedPorts::consoleOutput().clear();
    Console::write("quiet", 5);
    EXPECT_EQ(HostedPorts::consoleOutput(), "");
    console_enable();
}

TEST(Console, UartSetupProgramsBothChannelsAt38400WithFifosOff) {
    HostedPorts::clearWrites();
    HostedPorts::recordWrites(true);
    console_init();
    HostedPorts::recordWrites(false);
    size_t count;
    const HostedPorts::PortWrite* w = HostedPorts::writes(&count);
    // Looks for a write anywhere in the record, so these checks say nothing about order.
    auto wrote = [&](uint16_t port, uint32_t value) {
        for (size_t i = 0; i < count; ++i)
            if (w[i].port == port && w[i].value == value)
                return true;
        return false;
    };
    for (uint16_t base : {Uart::ttyA, Uart::ttyB}) {
        // 0x83 is the divisor latch bit 0x80 with the 8N1 setting 0x03; the later 3 closes the
        // latch again.
        EXPECT_TRUE(wrote(base + 3, 0x83));
        EXPECT_TRUE(wrote(base + 0, 3));
        EXPECT_TRUE(wrote(base + 2, 0));
        EXPECT_TRUE(wrote(base + 3, 3));
    }
    EXPECT_TRUE(wrote(0x4D0, 0));
    EXPECT_TRUE(wrote(0x4D1, 0));
    EXPECT_EQ(w[count - 2].port, Uart::ttyA + 4);  // OUT2 on channel A last
    EXPECT_EQ(w[count - 2].value, 8u);
}

// The reset ends the process, so the statement runs in a child whose exit code is checked.
TEST(Reload, PrintsAndResetsTheBoard) {
    EXPECT_EXIT(
        {
            console_enable();
            HostedPorts::setConsoleEcho(true);
            promReloadRequest("fatal\n");
        },
        testing::ExitedWithCode(HostedPorts::resetExitCode), "");
}

}  // namespace
