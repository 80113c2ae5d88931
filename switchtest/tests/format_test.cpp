/*
 * Checks the monitor's formatted output, its baud rate setter and the byte layout of ERR_MSG. The
 * console tests build a MonitorRun without calling run(), since its constructor already attaches
 * the board, PROM and string console, and then compare console.output. The layout test needs no
 * board and reads the record's raw bytes.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "switchtest/Console.h"
#include "switchtest/tests/MonitorFixture.h"

namespace {

struct FormatCase {
    const char* format;
    uint32_t value;
    const char* expected;
};

TEST(ConsoleFormat, ConversionsWidthsAndPadding)
{
    // %d of 0x80000005 gives 5, so the top bit does not reach the output, and %q prints just its
    // letter.
    const FormatCase cases[] = {
        {"%08lx", 0x1A, "0000001A"},  {"%2x", 0xABC, "ABC"},     {"%u", 0, "0"},
        {"%d", 0x80000005, "5"},      {"%3c", 'A', "   A"},     {"%08b", 5, "00000101"},
        {"%q", 0, "q"},               {"100%%", 0, "100%"},     {"%5u|", 42, "   42|"},
        {"%040x", 1, "000000000000000001"}, // width held to the 18-character field
    };
    for (const FormatCase& c : cases) {
        // Output accumulates in the console, so a fresh fixture keeps the cases apart.
        MonitorRun m("");
        pb_printf(c.format, c.value);
        EXPECT_EQ(m.console.output, c.expected) << c.format;
    }
}

TEST(ConsoleFormat, StringsAndPlainText)
{
    MonitorRun m("");
    pb_printf("a\n\r%s;%c", "Quonder", uint32_t('z'));
    EXPECT_EQ(m.console.output, "a\n\rQuonder;z");
}

TEST(RecordText, KeepsEightyCharactersAndNothingElse)
{
    MonitorRun m("");
    ERR_MSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.exp = 0x12345678;
    // Four characters too many: the E at index 79 must be the last one kept, and exp must come
    // through unchanged.
    std::string text(84, 'x');
    text[79] = 'E';
    error_printf(&msg, "%s", text.c_str());
    EXPECT_EQ(std::string(msg.misc, 80), text.substr(0, 80));
    EXPECT_EQ(uint32_t(msg.exp), 0x12345678u);
    EXPECT_EQ(msg.error_code, 0);

    // Each call writes from the first byte again.
    error_printf(&msg, "code %02u", uint32_t(7));
    EXPECT_EQ(std::string(msg.misc, 7), "code 07");
    EXPECT_TRUE(m.console.output.empty());
}

TEST(Baudrate, OnlyTheThreeRatesSwitchTheLine)
{
    MonitorRun m("");
    EXPECT_EQ(set_baudrate(19200), 0);
    EXPECT_EQ(m.console.output, " Baudrate 19200 is not available. \r\n");
    EXPECT_EQ(m.prom.baud(), 9600u);
    m.console.output.clear();
    EXPECT_EQ(set_baudrate(115200), 1);
    EXPECT_EQ(m.console.output, " Baudrate is set to 115200 \r\n[PROM] V24BAUD 115200\n");
    EXPECT_EQ(m.prom.baud(), 115200u);
}

TEST(ErrMsgLayout, FieldsAreBigEndianAtTheirOffsets)
{
    ERR_MSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.error_code = 9;
    msg.error_detail = 0x01020304;
    msg.rec = 0xA1B2C3D4;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&msg);
    EXPECT_EQ(b[3], 9);
    EXPECT_EQ(b[8], 0x01);
    EXPECT_EQ(b[11], 0x04);
    EXPECT_EQ(b[20], 0xA1);
    EXPECT_EQ(b[23], 0xD4);
    EXPECT_EQ(uint32_t(msg.rec), 0xA1B2C3D4u);
}

} // namespace
