/*
 * Runs the console and its debug monitor against a scripted driver, without a UART. Characters
 * leave through the driver's control entry into a string, and keystrokes come from a queue that a
 * test fills before it calls the monitor or the interrupt handler. Console state is static, so the
 * fixture resets mode, ring and log before each test. Expected texts are written with plain
 * newlines where possible and turned into the sent form by onWire.
 */
#include "platform/koral/TestKernel.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/DebugMonitor.h"
#include <gtest/gtest.h>
#include <deque>
#include <string>

namespace {

// A "Console" driver that takes keystrokes from a script and keeps what is sent.
struct FakeConsoleDriver {
    static std::deque<int> input;
    static std::string output;
    static int transmitterInterruptOffs;

    static int control(int, unsigned command, void* argument) {
        switch (command) {
        case 0:
            // The character travels in the pointer value itself; nothing is dereferenced.
            output.push_back(static_cast<char>(reinterpret_cast<uintptr_t>(argument)));
            return 0;
        case 1:
            ++transmitterInterruptOffs;
            return 0;
        default:
            // A monitor that asks for more keys than the script holds ends the test with an
            // exception instead of taking the front of an empty queue.
            if (input.empty())
                throw std::runtime_error("the monitor read past its script");
            int c = input.front();
            input.pop_front();
            return c;
        }
    }
};
std::deque<int> FakeConsoleDriver::input;
std::string FakeConsoleDriver::output;
int FakeConsoleDriver::transmitterInterruptOffs;

class ConsoleTest : public testing::Test {
protected:
    // One test also calls this by hand between its cases, so everything a case changes has to be
    // reset here.
    void SetUp() override {
        driver.driverName = "Console";
        driver.control = FakeConsoleDriver::control;
        Console::console = &driver;
        Console::consoleDescr = 1;
        Console::nonVolMemp = consoleLogCreate(logBlock);
        Console::resetMode(Console::polled);
        Console::TxNext = Console::TxFree = Console::TxOn = 0;
        FakeConsoleDriver::input.clear();
        FakeConsoleDriver::output.clear();
        FakeConsoleDriver::transmitterInterruptOffs = 0;
    }
    // The driver record and the log block are members of the fixture, so the static pointers to
    // them must not outlive it.
    void TearDown() override {
        Console::console = nullptr;
        Console::nonVolMemp = nullptr;
    }
    // The used count includes the bytes before the first text byte, so both the start and the
    // length are corrected by consoleLogFirstUsed.
    std::string logged() const {
        const ConsoleLog* log = Console::nonVolMemp;
        return std::string(reinterpret_cast<const char*>(log->data) + consoleLogFirstUsed,
                           log->used - consoleLogFirstUsed);
    }
    void type(const std::string& keys) {
        for (char c : keys)
            FakeConsoleDriver::input.push_back(static_cast<unsigned char>(c));
    }
    std::string& sent() { return FakeConsoleDriver::output; }
    // What the console sends for a text: a carriage return after every newline.
    static std::string onWire(const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c;
            if (c == '\n')
                out += '\r';
        }
        return out;
    }

    TestKernel kernel;
    KoralDriver driver{};
    // The 3 spare bytes let the layout test start the log at offsets 0 to 3.
    alignas(4) uint8_t logBlock[consoleLogAllocation + 3];
};

TEST_F(ConsoleTest, PolledWriteSendsAndLogsCarriageReturnAfterNewline) {
    Console::write("a\nb", 3);
    EXPECT_EQ(sent(), "a\n\rb");
    EXPECT_EQ(logged(), "a\n\rb");
}

// Whatever the start, the record is aligned to 4 and pays for the skipped bytes with its size. At
// skew 1 it moves up 3 bytes, to offset 4, and the size is 14985 instead of 14988.
TEST_F(ConsoleTest, LogRecordIsLaidOutInItsBlock) {
    for (int skew = 0; skew < 4; ++skew) {
        ConsoleLog* log = consoleLogCreate(logBlock + skew);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(log) % 4, 0u);
        uint32_t skipped = reinterpret_cast<uint8_t*>(log) - (logBlock + skew);
        EXPECT_EQ(log->size, 14988u - skipped);
        EXPECT_EQ(log->used, 8u);
        EXPECT_EQ(log->data, reinterpret_cast<uint8_t*>(log) + 12);
    }
}

TEST_F(ConsoleTest, FullLogIsMarkedAndRecordsNothingMore) {
    ConsoleLog* log = Console::nonVolMemp;
    // As many characters as the whole log size are more than fit, since 8 bytes count as used from
    // the start. The last 5 bytes then hold the full mark, right after the final x.
    std::string text(log->size, 'x');
    Console::write(text.data(), static_cast<int>(text.size()));
    Console::write("more", 4);
    EXPECT_EQ(log->used, log->size);
    std::string tail(reinterpret_cast<char*>(log->data) + log->size - 6, 6);
    EXPECT_EQ(tail, "x\n\r#\n\r");
}

TEST_F(ConsoleTest, RingFeedsTheTransmitterAndMarksOverflow) {
    Console::setAsynchMode();
    Console::write("ab\n", 3);
    EXPECT_EQ(sent(), "a");  // the first byte starts the transmitter
    // Four bytes go out for the three written, the carriage return included. The first was sent by
    // the write, three interrupts send the rest, and the fourth finds the ring empty and turns the
    // transmitter interrupt off.
    for (int i = 0; i < 4; ++i)
        Console::interruptHandler(nullptr, 0);  // transmitter empty
    EXPECT_EQ(sent(), "ab\n\r");
    EXPECT_EQ(FakeConsoleDriver::transmitterInterruptOffs, 1);
    EXPECT_EQ(Console::TxOn, 0);
    EXPECT_EQ(logged(), "ab\n\r");

    std::string big(Console::TxBufferSize + 10, 'y');
    sent().clear();
    Console::write(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(sent(), "#y");  // the overflow mark, then the first byte starts the transmitter
    // The size is added before the modulo because TxFree may have wrapped below TxNext: at 3 and 5
    // the difference of -2 becomes size - 2.
    EXPECT_EQ((Console::TxFree - Console::TxNext + Console::TxBufferSize) % Console::TxBufferSize,
              Console::TxBufferSize - 2);  // the ring held size - 1 bytes, one is out
    Console::flush();
    EXPECT_EQ(Console::TxNext, Console::TxFree);
    EXPECT_EQ(Console::TxOn, 0);
}

// Rows start at 16-byte boundaries, and the columns before the requested address stay blank: base
// + 5 is shown in the row of base, after five empty byte columns. The count is in units of the
// chosen width, and Dv without a count shows 8 halfwords, which here spill into a second row.
TEST_F(ConsoleTest, MonitorDisplaysMemoryInEachWidth) {
    alignas(16) static uint32_t memory[8] = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                             0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};
    // The monitor is given this value as typed hex, so the array must lie at an address that fits
    // in 32 bits.
    auto base = static_cast<unsigned>(reinterpret_cast<uintptr_t>(memory));
    char line[64];
    snprintf(line, sizeof line, "Dw %x 8\rDb %x 2\rDv %x\rr", base, base + 5, base + 2);
    type(line);
    // The final r acts without a return key. The argument picks the prompt, 0 for user, 1 for int
    // and 2 for nmi, and the result tells how the monitor was left: 1 for r, 2 for <, 0 for q.
    EXPECT_EQ(mutilMenu(0), 1);
    char expected[1024];
    snprintf(expected, sizeof expected,
             "\n(user) DMon > Dw %x 8\r\n"
             "\r\n%08x -- 03020100 07060504 0b0a0908 0f0e0d0c \r\n%08x -- 13121110 17161514 1b1a1918 1f1e1d1c \r\n"
             "(user) DMon > Db %x 2\r\n"
             "\r\n%08x --                05 06 \r\n"
             "(user) DMon > Dv %x\r\n"
             "\r\n%08x --      0302 0504 0706 0908 0b0a 0d0c 0f0e \r\n%08x -- 1110 \r\n"
             "(user) DMon > r\r\nResume...\r\n",
             base, base, base + 16, base + 5, base, base + 2, base, base + 16);
    EXPECT_EQ(sent(), onWire(expected));
}

TEST_F(ConsoleTest, MonitorEditsWithAValueAndInteractively) {
    alignas(16) static uint16_t words[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    auto base = static_cast<unsigned>(reinterpret_cast<uintptr_t>(words));
    char script[128];
    // With a value, Ev writes once. Without one, E2 shows the old content, takes abcd and moves on
    // to the next halfword, where an empty line ends the editing and leaves 0x3333 alone.
    snprintf(script, sizeof script, "Ev %x beef\rE2 %x\rabcd\r\r<", base + 1, base + 2);
    type(script);
    EXPECT_EQ(mutilMenu(1), 2);
    EXPECT_EQ(words[0], 0xbeef);  // aligned down
    EXPECT_EQ(words[1], 0xabcd);
    EXPECT_EQ(words[2], 0x3333);
    char expected[512];
    snprintf(expected, sizeof expected,
             "\n   (int) DMon > Ev %x beef\r\nWriting word16: addr = %08x, Value = beef \r\n"
             "   (int) DMon > E2 %x\r\n%08x -- (2222) abcd\r\n%08x -- (3333) \r\n..Break\r\n"
             "   (int) DMon > <\r\nResume with output flush...\r\n\n",
             base + 1, base, base + 2, base + 2, base + 4);
    EXPECT_EQ(sent(), onWire(expected));
}

TEST_F(ConsoleTest, MonitorLineEditingSyntaxErrorsAndQuit) {
    // Backspace and 0x7f both rub out one character, echoed as back, blank, back. The q quits even
    // though xyz stands before it on the line.
    type("xyz\b\b\x7f\rDb\rD\rxyzq");
    EXPECT_EQ(mutilMenu(2), 0);
    EXPECT_EQ(sent(), onWire("\n      (nmi) DMon > xyz\b \b\b \b\b \b\r\n"  // emptied: prompt again
                             "      (nmi) DMon > Db\r\nSyntax error\r\n"
                             "      (nmi) DMon > D\r\n"  // no width: ignored
                             "      (nmi) DMon > xyzq\r\nBye bye...\r\n\n"));
}

TEST_F(ConsoleTest, MonitorIgnoresUpperCaseAndOtherSizeLetters) {
    alignas(16) static uint32_t memory[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    auto base = static_cast<unsigned>(reinterpret_cast<uintptr_t>(memory));
    for (const char* command : {"DB", "DV", "DW", "D3", "EB", "EV", "EW"}) {
        SCOPED_TRACE(command);
        // Starts each command with an empty output and script, so that one case cannot show up in
        // the next.
        SetUp();
        char line[64];
        snprintf(line, sizeof line, "%s %x 4\rr", command, base);
        type(line);
        EXPECT_EQ(mutilMenu(0), 1);
        char expected[128];
        snprintf(expected, sizeof expected, "\n(user) DMon > %s %x 4\r\n(user) DMon > r\r\nResume...\r\n", command,
                 base);
        EXPECT_EQ(sent(), onWire(expected));
        EXPECT_EQ(memory[0], 0x11111111u);
    }
}

TEST_F(ConsoleTest, MonitorHelpNamesEveryCommand) {
    type("?\rr");
    EXPECT_EQ(mutilMenu(0), 1);
    EXPECT_NE(sent().find(onWire("\nKoral Debug Monitor.\n  R/r - resume previous level.\n")), std::string::npos);
    // The search stops before the test area's value, so the test does not depend on it.
    EXPECT_NE(sent().find(onWire("  Ew/E4 <addr> [data] - Edit 32 bit words\n  All parameters in Hex.\n"
                                 "  * = Not implemented\r\n  (TestArea = ")),
              std::string::npos);
}

// A received 0x03 makes the interrupt handler run the monitor, which takes its next key from the
// same script. After r the asynchronous mode must be back; after q the handler must not return,
// and the reset arrives here as a KernelReset exception.
TEST_F(ConsoleTest, CtrlCOpensTheMonitorInPolledModeAndQuitResets) {
    Console::setAsynchMode();
    type("\x03r");
    Console::interruptHandler(nullptr, 1);
    EXPECT_EQ(Console::isMode(), Console::asynchronous);  // restored after resume
    EXPECT_NE(sent().find(onWire("   (int) DMon > r\r\nResume...\r\n")), std::string::npos);

    type("\x03q");
    try {
        Console::interruptHandler(nullptr, 1);
        FAIL() << "quit returned";
    } catch (const KernelReset& reset) {
        EXPECT_EQ(reset.text, "Cannot continue.\n\n");
    }
}

}  // namespace
