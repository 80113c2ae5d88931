/*
 * Exercises interrupt levels, handler installation, line dispatch and the trap defaults on the
 * hosted board. A line test installs its handlers, opens the line, enables interrupts and then
 * raises the line, and judges the result by recorded calls, port writes, mask bits or console
 * text. The trap tables are static, so tests that replace entries call initTraps again at the end.
 * Handlers that reset the board run in child processes.
 */
#include "prom/kernel/Cpu.h"
#include "prom/kernel/tests/BoardFixture.h"
#include <vector>

namespace {

class Interrupts : public BoardTest {};

// The calls return the former state, 0 for enabled and 255 for disabled, and the caller hands it
// back. Handing back the inner 255 therefore keeps interrupts off, and only the outer 0 turns them
// on again.
TEST_F(Interrupts, LevelCallsAnswerZeroOrTwoHundredFiftyFiveAndNest) {
    Exception::enableInterrupts(0);
    uint32_t outer = Exception::disableInterrupts();
    uint32_t inner = Exception::disableInterrupts();
    EXPECT_EQ(outer, 0u);
    EXPECT_EQ(inner, 255u);
    Exception::enableInterrupts(inner);
    EXPECT_FALSE(cpuInterruptsEnabled());
    Exception::enableInterrupts(outer);
    EXPECT_TRUE(cpuInterruptsEnabled());

    EXPECT_EQ(Exception::setInterruptLevel(7, 0), 0u);
    EXPECT_FALSE(cpuInterruptsEnabled());
    EXPECT_EQ(Exception::setInterruptLevel(0), 0u);  // one argument: does nothing
    EXPECT_FALSE(cpuInterruptsEnabled());
    EXPECT_EQ(Exception::setInterruptLevel(0, 0), 255u);
    EXPECT_TRUE(cpuInterruptsEnabled());
    Exception::disableInterrupts(255);
    EXPECT_EQ(Exception::enableInterrupts(), 255u);
    EXPECT_TRUE(cpuInterruptsEnabled());
}

// Null is returned both for a refused index and for an entry that was empty, as the first two
// calls show. The valid indexes end at 255 for vectors and at 15 for interrupt lines.
TEST_F(Interrupts, InstallersRefuseIndexesOutOfRangeAndReturnThePreviousEntry) {
    auto first = [] {};
    auto second = [] {};
    EXPECT_EQ(Exception::installCHandler(first, 256), nullptr);
    EXPECT_EQ(Exception::installCHandler(first, 40), nullptr);
    // The plus sign turns the lambda into a plain function pointer, so that it can be compared
    // with the returned entry.
    EXPECT_EQ(Exception::installCHandler(second, 40), +first);
    EXPECT_EQ(Exception::installCHandler(nullptr, 40), +second);
    EXPECT_EQ(Exception::installAsmHandler(first, 256), nullptr);
    EXPECT_NE(Exception::installAsmHandler(first, 3), nullptr);  // the default handler
    EXPECT_EQ(Exception::installIrqHandler([](void*) {}, nullptr, 16), nullptr);
    Exception::initTraps();
}

std::vector<int> chainCalls;
// The installed argument is a small number carried in the pointer, which tells the handlers of a
// chain apart.
void recordArgument(void* argument) { chainCalls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(argument))); }

TEST_F(Interrupts, EveryHandlerOfALineRunsInInstallationOrder) {
    chainCalls.clear();
    auto* first = Exception::installIrqHandler(recordArgument, reinterpret_cast<void*>(1), 11);
    auto* second = Exception::installIrqHandler(recordArgument, reinterpret_cast<void*>(2), 11);
    openLine(11);
    Exception::enableInterrupts(0);
    HostedBoard::raiseIrq(11);
    HostedBoard::raiseIrq(11);
    EXPECT_EQ(chainCalls, (std::vector<int>{1, 2, 1, 2}));
    Exception::uninstallIrqHandler(first, 11);
    HostedBoard::raiseIrq(11);
    EXPECT_EQ(chainCalls, (std::vector<int>{1, 2, 1, 2, 2}));
    Exception::uninstallIrqHandler(second, 11);
    Exception::uninstallIrqHandler(second, 11);  // empty chain: nothing happens
    HostedBoard::raiseIrq(11);
    // Still 5 entries: two raises with both handlers gave 4, one with the second alone gave the
    // fifth, and the raise on the empty chain added none.
    EXPECT_EQ(chainCalls.size(), 5u);
    EXPECT_EQ(console(), "");  // the line still has its dispatch function
}

TEST_F(Interrupts, AHandlerMayUninstallItselfWhileItsChainRuns) {
    chainCalls.clear();
    // Static, because a lambda with captures could not be passed as a plain function pointer.
    static Exception::IrqItem* self;
    self = Exception::installIrqHandler([](void*) {
        chainCalls.push_back(0);
        Exception::uninstallIrqHandler(self, 6);
    }, nullptr, 6);
    auto* second = Exception::installIrqHandler(recordArgument, reinterpret_cast<void*>(2), 6);
    openLine(6);
    Exception::enableInterrupts(0);
    HostedBoard::raiseIrq(6);
    HostedBoard::raiseIrq(6);
    // The first interrupt runs both handlers although the first one removes its own item on the
    // way; the second interrupt finds only the other. The walk along the chain must not depend on
    // an item after its handler has run.
    EXPECT_EQ(chainCalls, (std::vector<int>{0, 2, 2}));
    Exception::uninstallIrqHandler(second, 6);
}

TEST_F(Interrupts, ItemsComeFromTheHeapAndGoBackToIt) {
    std::vector<Exception::IrqItem*> items;
    for (int i = 0; i < 100; ++i)
        items.push_back(Exception::installIrqHandler(recordArgument, nullptr, 4));
    for (auto* item : items)
        ASSERT_NE(item, nullptr);
    // The work area's size shows heap growth: it is noted after the first 100 items and must be
    // the same after 100 more.
    uint32_t grown = getWorkAreaSize();
    for (auto* item : items)
        Exception::uninstallIrqHandler(item, 4);
    EXPECT_EQ(Exception::shrIrqHandlerItem[4], nullptr);
    for (int i = 0; i < 100; ++i)  // the freed items serve again: the heap does not grow
        items[i] = Exception::installIrqHandler(recordArgument, nullptr, 4);
    EXPECT_EQ(getWorkAreaSize(), grown);
    for (auto* item : items)
        Exception::uninstallIrqHandler(item, 4);
}

// The entry of line n: mask n, specific end of interrupt at once (to the
// slave and then for the cascade to the master), unmask n after the handler.
TEST_F(Interrupts, TheEntryMasksAcknowledgesAndUnmasksItsLine) {
    struct Case {
        unsigned line;
        std::vector<std::pair<uint16_t, uint32_t>> writes;
    };
    const Case cases[] = {
        {3, {{0x21, 0xFB}, {0x20, 0x63}, {0x21, 0xF3}}},
        {11, {{0xA1, 0xFF}, {0xA0, 0x63}, {0x20, 0x62}, {0xA1, 0xF7}}},
    };
    Exception::installCHandler([] {}, 3);
    Exception::installCHandler([] {}, 11);
    openLine(3);
    openLine(11);
    Exception::enableInterrupts(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HostedPorts::clearWrites();
        // Recording covers just the raise, so the mask writes made while opening the lines stay
        // out of the comparison.
        HostedPorts::recordWrites(true);
        HostedBoard::raiseIrq(c.line);
        HostedPorts::recordWrites(false);
        size_t count;
        const HostedPorts::PortWrite* w = HostedPorts::writes(&count);
        std::vector<std::pair<uint16_t, uint32_t>> seen;
        for (size_t i = 0; i < count; ++i)
            seen.push_back({w[i].port, w[i].value});
        EXPECT_EQ(seen, c.writes);
    }
}

TEST_F(Interrupts, ALineWithoutHandlerReportsItselfExceptLineSeven) {
    openLine(5);
    openLine(7);
    Exception::enableInterrupts(0);
    HostedBoard::raiseIrq(7);
    EXPECT_EQ(console(), "");
    HostedBoard::raiseIrq(5);
    HostedBoard::raiseIrq(5);
    EXPECT_EQ(occurrences(console(), " TRAP 0x5 taken at 0x"), 2u);  // edge line: stays open
    EXPECT_EQ(Exception::cache_21 & 0x20, 0);
}

// A level-triggered line nobody serves would interrupt again after every
// end of interrupt: it is masked after its first report, until a handler comes.
TEST_F(Interrupts, AnUnservedLevelTriggeredLineIsMaskedUntilAHandlerIsInstalled) {
    outb(0x4D0, 1u << 3);
    HostedBoard::setIrqLevel(3, true);
    openLine(3);
    Exception::enableInterrupts(0);
    EXPECT_EQ(HostedBoard::deliveries(3), 1u);
    EXPECT_FALSE(HostedBoard::stormSeen());
    EXPECT_EQ(occurrences(console(), "TRAP 0x3 taken"), 1u);
    EXPECT_NE(console().find("Level-triggered IRQ 3 has no handler: line masked"), std::string::npos);
    EXPECT_NE(HostedBoard::masterMask() & 0x08, 0);
    // Opening all lines must pass over this one while it has no handler.
    Exception::unmask_all_ext_interrupts();
    EXPECT_NE(HostedBoard::masterMask() & 0x08, 0);

    static unsigned served;
    served = 0;
    // Installing the handler opens the line again. The level is still up, so the interrupt arrives
    // without another raise, and the handler lowers it to stop further ones.
    Exception::installIrqHandler([](void*) {
        ++served;
        HostedBoard::setIrqLevel(3, false);  // the device is served
    }, nullptr, 3);
    EXPECT_EQ(served, 1u);
    EXPECT_EQ(HostedBoard::masterMask() & 0x08, 0);
    Exception::uninstallIrqHandler(Exception::shrIrqHandlerItem[3], 3);
}

TEST_F(Interrupts, TheCascadeLineIsNeverMasked) {
    outb(0x4D0, 1u << 2);
    openLine(2);
    Exception::default_C_handler(2, nullptr);
    EXPECT_EQ(Exception::cache_21 & 0x04, 0);
    EXPECT_EQ(Exception::unhandledLevelLines, 0);
}

TEST(Traps, AnInstalledHandlerReturnsAndAnEmptyEntryIsReported) {
    console_enable();
    HostedPorts::consoleOutput().clear();
    static int called;
    Exception::initTraps();
    Exception::installAsmHandler([] { ++called; }, 3);
    Exception::handler_dispatcher(3);
    EXPECT_EQ(called, 1);
    // A null entry is reported on the console and the dispatcher returns, unlike the default
    // handlers, which reset the board.
    Exception::installAsmHandler(nullptr, 4);
    Exception::handler_dispatcher(4);
    EXPECT_EQ(HostedPorts::consoleOutput(), "No trap handler installed for trap id (dec): 4\n\r");
    Exception::default_handler_dispatcher();
    Exception::initTraps();
}

TEST(Traps, DefaultHandlersPrintTheirLineAndResetTheBoard) {
    // The texts are used as regular expressions, hence the escaped parentheses. Vector 200 stands
    // for the vectors beyond the processor exceptions, which share one general message.
    const std::pair<unsigned, const char*> cases[] = {
        {0, "Divide error exception, vector no \\(dec\\): 0\n"},
        {5, "BOUND range exceeded exeption, vector no \\(dec\\): 5\n"},
        {14, "Page fault exception, vector no \\(dec\\): 14\n"},
        {15, "Intel reserved exception. Should not be used. Vector no \\(dec\\): 15\n"},
        {18, "Machine check exception, vector no \\(dec\\): 18\n"},
        {19, "Intel reserved exception. Should not be used. Vector no \\(dec\\): 19\n"},
        {31, "Intel reserved exception. Should not be used. Vector no \\(dec\\): 31\n"},
        {200, "Interrupt with no installed interrupthandler taken.\n"},
    };
    for (auto [vector, text] : cases) {
        SCOPED_TRACE(vector);
        EXPECT_EXIT(
            {
                consoleToStderr();
                Exception::initTraps();
                Exception::def_handler[vector]();
            },
            testing::ExitedWithCode(HostedPorts::resetExitCode), std::string(text) + "\rReloading....");
    }
}

}  // namespace
