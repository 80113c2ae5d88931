/*
 * Checks the script parser and the PROM services without a board, using a string console whose
 * collected output can be compared whole. Scripts are either parsed from text or filled in
 * directly, then handed to a Prom that is called by service number.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <sstream>
#include "platform/swboard/Prom.h"
#include "switchtest/Services.h"

namespace {

TEST(PromScript, ReadsAnswersAndRefusesWhatItCannotRead)
{
    std::istringstream good("# station\ntestplug 0\nget_test 103\ncontinue 2 0 0 1\nkey_polls 4\nlog_trigger\n");
    swboard::PromScript script;
    std::string error;
    ASSERT_TRUE(swboard::parse_script(good, script, error)) << error;
    EXPECT_EQ(script.testplug, 0u);
    EXPECT_EQ(script.get_test, 103u);
    EXPECT_EQ(script.continue_answers, (std::deque<uint32_t>{2, 0, 0, 1}));
    EXPECT_EQ(script.key_polls, 4u);
    EXPECT_TRUE(script.log_trigger);

    // In order: a missing value, a word that is no number, a word too many, and an unknown name.
    for (const char* bad : {"testplug\n", "testplug x\n", "get_test 1 2\n", "laps 3\n"}) {
        std::istringstream in(bad);
        swboard::PromScript s;
        EXPECT_FALSE(swboard::parse_script(in, s, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
}

TEST(Prom, ResultRecordIsDecodedFieldByField)
{
    swboard::BufferConsole console("");
    swboard::Prom prom(console, {});
    ERR_MSG msg;
    // Zeroing the whole record makes the fields not set below log as 0 and ends the text.
    std::memset(&msg, 0, sizeof msg);
    msg.error_code = 3;
    msg.report_adr_exp_rec = 1;
    msg.adr = 0x00100040;
    msg.exp = 0x55AA55AA;
    msg.rec = 0x55AA55AB;
    std::strcpy(msg.misc, "Error when \"writing\".\n");
    prom.service(RESULT, reinterpret_cast<uintptr_t>(&msg));
    // Quotes and the line feed come out as \x22 and \x0a, so the record stays on one line.
    EXPECT_EQ(console.output,
              "[PROM] RESULT sub_test_nr=0 index_nr=0 loop_nr=0 error_code=3 report_detail=0 report_adr_exp_rec=1 "
              "report_exp_rec=0 error_detail=0x00000000 adr=0x00100040 exp=0x55aa55aa rec=0x55aa55ab "
              "misc=\"Error when \\x22writing\\x22.\\x0a\"\n");
    ASSERT_EQ(prom.results().size(), 1u);
    EXPECT_EQ(uint32_t(prom.results()[0].rec), 0x55AA55ABu);
}

TEST(Prom, ContinueAnswersThenStopsAndKeyPollsWait)
{
    swboard::BufferConsole console("k");
    swboard::PromScript script;
    script.continue_answers = {4};
    script.key_polls = 1;
    script.log_services = false;
    swboard::Prom prom(console, script);
    EXPECT_EQ(prom.service(CONTINUE, 0), 4u);
    // The single scripted answer is used up, so the default follows.
    EXPECT_EQ(prom.service(CONTINUE, 0), swboard::Prom::CONTINUE_STOP);
    // The k is already waiting, but key_polls hides it for one call.
    EXPECT_EQ(prom.service(V24STAT, 0), 0u);
    EXPECT_EQ(prom.service(V24STAT, 0), 1u);
    EXPECT_EQ(prom.service(V24GETC, 0), uint32_t('k'));
    // The input held one character, so the second read meets its end.
    EXPECT_THROW(prom.service(V24GETC, 0), swboard::ConsoleClosed);
}

} // namespace
