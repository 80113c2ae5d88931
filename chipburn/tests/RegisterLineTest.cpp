/*
 * Feeds single lines to the register file parser and checks the kind, fields and error text that
 * come back. One table holds lines that are accepted or skipped, another holds lines that must be
 * refused, and a separate test covers the version word. No files are needed, since the parser
 * works on one string at a time.
 */
#include "chipburn/core/RegisterFile.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* line;
    LineKind kind;
    const char* reg;
    const char* value;
    bool indirect;
    unsigned device;
};

// Values widen to eight digits and registers to four: "101" is binary 5 and becomes 00000005, and
// "754" becomes 0754. Longer hexadecimal values are kept whole here, as 123456789 shows. Keywords
// match in lower case only, so "Offset" and "EEPROM" lines are skipped, not refused.
const Case goodCases[] = {
    {"offset 754 0x12345678", LineKind::Register, "0754", "12345678", false, 0},
    {"offset\t1\t101\r", LineKind::Register, "0001", "00000005", false, 0},
    {"offset 0123 hw5 0xAABBCCDD", LineKind::Register, "0123", "AABBCCDD", true, 5},
    {"offset 0123 HW1f 0xaaBB", LineKind::Register, "0123", "0000aaBB", true, 31},
    {"offset 12 hw 0x1", LineKind::Register, "0012", "00000001", true, 0},
    {"offset 12 hwz 0x1", LineKind::Register, "0012", "00000001", true, 0},
    {"offset 12 h 0x1", LineKind::Register, "0012", "00000001", true, 0},
    {"offset 00ff 0x123456789", LineKind::Register, "00ff", "123456789", false, 0},
    {"offset 1 11111111111111111111111111111111", LineKind::Register, "0001", "ffffffff", false, 0},
    {"offset 1 0x", LineKind::Register, "0001", "00000000", false, 0},
    {"offset", LineKind::Register, "0000", "00000000", false, 0},
    {"eeprom version 0102", LineKind::Version, "", "", false, 0},
    {"Offset 1 0x1", LineKind::Skipped, "", "", false, 0},
    {"EEPROM version 1", LineKind::Skipped, "", "", false, 0},
    {"", LineKind::Skipped, "", "", false, 0},
    {"  # offset 1 0x1", LineKind::Skipped, "", "", false, 0},
};

TEST(RegisterLine, ReadsRegisterAndVersionLines)
{
    for (const Case& c : goodCases) {
        RegisterLine line = ParseRegisterFileLine(c.line);
        // Stops at the first wrong kind, because the fields compared below mean nothing then. The
        // parser's error is added to explain a line refused by surprise.
        ASSERT_EQ(c.kind, line.kind) << c.line << ": " << line.error;
        // The empty texts in version and skipped rows are placeholders and are not compared.
        if (c.kind != LineKind::Register)
            continue;
        EXPECT_EQ(c.reg, line.reg) << c.line;
        EXPECT_EQ(c.value, line.value) << c.line;
        EXPECT_EQ(c.indirect, line.indirect) << c.line;
        EXPECT_EQ(c.device, line.device) << c.line;
    }
}

TEST(RegisterLine, VersionIsTheThirdWordAndMayBeEmpty)
{
    // Words after the third are ignored, and the CR is dropped with the blanks.
    EXPECT_EQ("0102", ParseRegisterFileLine("eeprom version 0102 extra\r").version);
    RegisterLine bare = ParseRegisterFileLine("eeprom version");
    EXPECT_EQ(LineKind::Version, bare.kind);
    EXPECT_EQ("", bare.version);
    // Only the first 14 characters reach the image, so only they are checked.
    EXPECT_EQ(LineKind::Version, ParseRegisterFileLine("eeprom version 0123456789abcd-beta").kind);
}

// Characters that would turn silently into wrong bytes are refused.
TEST(RegisterLine, RefusesWhatWouldGiveWrongBytes)
{
    // The expected texts may be just the beginning of the message. The row of 33 ones is one digit
    // more than 32 bits can hold, and "0X1F" is refused as binary because of its capital X.
    const std::pair<const char*, const char*> badCases[] = {
        {"offset 12345 0x1", "Register offset should be 4 digits Max. ! "},
        {"offset 07g4 0x1", "Bad register offset '07g4'"},
        {"offset 0754 0x12z4", "Bad hexadecimal value '0x12z4'"},
        {"offset 0754 hw1 0x-1", "Bad hexadecimal value '0x-1'"},
        {"offset 0754 102", "Bad binary value '102'"},
        {"offset 0754 0X1F", "Bad binary value '0X1F'"},
        {"offset 0754 111111111111111111111111111111111", "Bad binary value"},
        {"eeprom version 01G2", "Bad EEPROM version '01G2'"},
        {"eeprom version 1.2", "Bad EEPROM version '1.2'"},
    };
    for (const auto& [text, error] : badCases) {
        RegisterLine line = ParseRegisterFileLine(text);
        EXPECT_EQ(LineKind::Bad, line.kind) << text;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the message begins with the expected text.
        EXPECT_EQ(0u, line.error.rfind(error, 0)) << text << " gave: " << line.error;
    }
}

} // namespace
