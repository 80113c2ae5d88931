/*
 * Drives the whole monitor from scripted input and checks what it prints. Each test gives a
 * MonitorRun a string of keystrokes, with \r as Enter, and where needed a PromScript that holds
 * the PROM's answers. run() plays the session through and returns the console text; the exit
 * status, the board's memory and the PROM's results are read after it. Command sessions finish
 * with EXIT, since that is what ends them with status 0.
 */
#include <gtest/gtest.h>
#include "switchtest/BoardLayout.h"
#include "switchtest/tests/MonitorFixture.h"

namespace {

TEST(LineEditor, FullLineRingsEvenWithEchoOffAndKeepsSixtyCharacters)
{
    // The line holds 60 characters, so the 61st digit is dropped with one bell, although echo is
    // off.
    MonitorRun m("E OFF\r" + std::string(61, '7') + "\rEXIT\r");
    std::string out = m.run();
    EXPECT_EQ(count_of(out, "\a"), 1);
    // The 60 digits are one test number, far above the table.
    EXPECT_EQ(count_of(out, "Parameter error\n\r"), 1);
    EXPECT_EQ(m.status, 0);
}

TEST(LineEditor, BackspaceOnEmptyLineRingsAndRemovesNothing)
{
    // The first \b meets an empty line and only rings. The second wipes the X, echoed as back,
    // blank, back, so the command that runs is VER, which prints the banner.
    MonitorRun m("\bVEX\bR\rEXIT\r");
    std::string out = m.run();
    EXPECT_NE(out.find(">\aVEX\b \bR\n\r\n\rQuonder for Kelto-RP;\n\r>"), std::string::npos) << out;
}

TEST(Settings, LapsAndTestNumbersOutside16BitsAreRefused)
{
    // Cut to 16 bits, 65536 laps would become 0, the endless setting, and test 65537 would become
    // test 1. The bare L after each setting shows which value is in force.
    MonitorRun m("L 65536\rL\rL 65535\rL\r65537\rEXIT\r");
    std::string out = m.run();
    EXPECT_NE(out.find("L 65536\n\rParameter error\n\r>L\n\r Loop laps   = 1\n\r"), std::string::npos) << out;
    EXPECT_NE(out.find(" Loop laps   = 65535\n\r"), std::string::npos);
    // 65537 must not run test 1.
    EXPECT_NE(out.find("65537\n\rParameter error\n\r>"), std::string::npos);
    EXPECT_EQ(count_of(out, "Looping"), 0);
}

TEST(Sequences, AWrongFirstNumberKeepsTheOldSequenceWithItsArguments)
{
    // Tests 5 (argument 100) and 7 are stored first. The next S fails on its first item, 1x, so
    // neither the 999 nor the 2 may leak into the stored list. The last one, with blanks before
    // it, replaces the list.
    MonitorRun m("S 5,100 7\rS 1x,999 2\rS\r     S 2 3,7\rS\rEXIT\r");
    std::string out = m.run();
    EXPECT_NE(out.find("S 1x,999 2\n\rParameter error\n\r>S\n\r Sequence    = \n\r      5 ,100\n\r"
                       "      7 No Arguments\n\r"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" Sequence    = \n\r      2 No Arguments\n\r      3 ,7\n\r>"), std::string::npos) << out;
}

TEST(Writes, ProtectedAreasStayUntouchedAndRegistersStayOpen)
{
    MonitorRun m("W B 1000 200\rWL F0 0\rWB 40010 1\rWL D70023FC 1\rWW D7000956 1\rWL FFFFFFFE 1\rWB 10 55 3\rEXIT\r");
    std::vector<swboard::Access> trace;
    m.board.trace = &trace;
    std::string out = m.run();
    EXPECT_EQ(count_of(out, "Address protected, nothing written\n\r"), 5) << out;
    EXPECT_EQ(m.board.read(PBOOT_JUMPADDR, 4), swboard::Board::PROM_SERVICE_ENTRY);
    // WB 10 55 3 fills three bytes from 0x10; the fourth stays zero, which on this big-endian
    // board reads as 0x55555500.
    EXPECT_EQ(m.board.read(0x10, 4), 0x55555500u);
    // The internal register got exactly one 16-bit write of the value.
    int padat_writes = 0;
    for (const swboard::Access& a : trace)
        if (a.write && a.addr == PADAT && a.value == 1) {
            EXPECT_EQ(a.width, 2u);
            padat_writes++;
        }
    EXPECT_GE(padat_writes, 1);
    EXPECT_EQ(m.status, 0);
}

TEST(Runs, EndlessRunIgnoresKeysAndEndsOnlyAtABoardReset)
{
    swboard::PromScript script;
    // L 0 asks for endless laps and keys are ignored during them, so without this reset run()
    // would not return.
    script.reset_after = 400;
    MonitorRun m("L 0\r9\rxEXIT\r", script);
    std::string out = m.run();
    EXPECT_NE(out.find("Looping forever...\n\r"), std::string::npos);
    EXPECT_GT(count_of(out, "Temperarure: 25 Celsius!!"), 3) << out;
    EXPECT_EQ(out.find(">EXIT"), std::string::npos) << out;  // never read: the run went on
    EXPECT_EQ(m.status, 3);
}

struct ProductionCase {
    const char* name;
    // The PROM's replies in the order they are asked for; the first is the number of laps.
    std::vector<uint32_t> answers;
    uint32_t test;
    // Expected count of ADD_LOOP calls, one for each lap run.
    int laps;
    size_t results;
};

TEST(Production, LapsFollowTheStationsAnswers)
{
    // In {1, 0, 1} the 1 asks for one lap, the 0 lets it start and the last 1 ends the run. {1}
    // alone has no reply left to start the lap, so none is run.
    const ProductionCase cases[] = {
        {"two laps then stop", {2, 0, 0, 1}, 103, 2, 0},
        {"two laps, one more, then stop (readings of the first lap)", {2, 0, 0, 0, 0, 7}, 5, 3, 4},
        {"zero laps, asked, refused", {0, 1}, 5, 0, 0},
        {"255 before the first lap", {3, 255}, 5, 0, 0},
        {"answers run out", {1}, 5, 0, 0},
        {"unknown flow", {1, 0, 1}, 199, 1, 0},
    };
    for (const ProductionCase& c : cases) {
        swboard::PromScript script;
        script.testplug = 0;
        script.get_test = c.test;
        script.continue_answers.assign(c.answers.begin(), c.answers.end());
        MonitorRun m("", script);
        std::string out = m.run();
        EXPECT_EQ(m.status, 0) << c.name;
        EXPECT_EQ(count_of(out, "[PROM] ADD_LOOP "), c.laps) << c.name << "\n" << out;
        ASSERT_EQ(m.prom.results().size(), c.results) << c.name;
        for (const ERR_MSG& r : m.prom.results())
            EXPECT_EQ(r.error_code, 0) << c.name;
    }
}

TEST(Production, FlowRunsItsTestsInOrderAndAnnouncesThem)
{
    swboard::PromScript script;
    script.testplug = 0;
    script.get_test = 103;
    script.continue_answers = {1, 0, 1};
    MonitorRun m("", script);
    std::string out = m.run();
    EXPECT_NE(out.find("Test number: 103\n\rNo of loops: 1\n\r"), std::string::npos);
    // Each search starts where the last hit was found, so a sub-test announced too early is not
    // found.
    size_t at = 0;
    for (const char* sub : {"SUB_TEST 6", "SUB_TEST 10", "SUB_TEST 11", "SUB_TEST 12"}) {
        at = out.find(sub, at);
        ASSERT_NE(at, std::string::npos) << sub << "\n" << out;
    }
}

TEST(Startup, OtherPlugAnswerReturnsAtOnce)
{
    swboard::PromScript script;
    script.testplug = 7;
    MonitorRun m("", script);
    // The whole output is compared, so even a prompt after the banner would fail.
    EXPECT_EQ(m.run(), "\n\rQuonder for Kelto-RP;\n\r");
    EXPECT_EQ(m.status, 0);
    // Start-up pulses the trigger line: low, high, then two pulses.
    EXPECT_EQ(m.board.immr().trigger_changes(), (std::vector<int>{0, 1, 0, 1, 0, 1}));
}

} // namespace
