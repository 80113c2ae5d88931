/*
 * Checks the bytes and the listing text that EepromWriter builds side by side from hexadecimal
 * strings. Each test uses a fresh writer, because records append to both results and the line
 * breaks in the listing depend on how many tokens came before. The last test covers the splitting
 * of a version into byte pairs on its own.
 */
#include "chipburn/core/EepromWriter.h"
#include "chipburn/tests/TestFiles.h"

#include <gtest/gtest.h>

namespace {

std::string ImageOf(const EepromWriter& writer)
{
    return HexBytes(std::string(writer.Image().begin(), writer.Image().end()));
}

TEST(EepromWriter, DirectRecordIsRegisterThenValueHighHalfFirst)
{
    EepromWriter writer;
    writer.WriteDirectRecord("0754", "12345678");
    EXPECT_EQ("54 07 34 12 78 56", ImageOf(writer));
    EXPECT_EQ(" 54 07 34 12 78 56", writer.Listing());
}

TEST(EepromWriter, IndirectRecordsUseTheModesRegisterPair)
{
    struct Case {
        ChipMode mode;
        const char* image;
    } cases[] = {
        {Quad, "54 07 BB AA DD CC 64 07 40 01 23 01"},
        {Octal, "8C 07 BB AA DD CC 9C 07 40 01 23 01"},
        {DirectWrite, "8C 07 BB AA DD CC 9C 07 40 01 23 01"},
    };
    for (const Case& c : cases) {
        EepromWriter writer;
        // Device 5 shifted to bit 22 is 01400000; with register 0123 it becomes 01400123, stored
        // as 40 01 23 01.
        writer.WriteIndirectRecords("0123", "AABBCCDD", 5, c.mode);
        EXPECT_EQ(c.image, ImageOf(writer)) << c.mode;
    }
    EepromWriter top;
    top.WriteIndirectRecords("ffff", "00000000", 255, Quad);
    EXPECT_EQ("54 07 00 00 00 00 64 07 C0 3F FF FF", ImageOf(top)); // device in bits 22-29
    // The listing keeps the letter case of its digits, while HexBytes prints the image in
    // capitals.
    EXPECT_EQ(" 54 07 00 00 00 00 64 07 c0 3f ff ff", top.Listing());
}

TEST(EepromWriter, EmptyPairsGiveBlankTokensAndNoBytes)
{
    EepromWriter writer;
    // Each token is listed after a blank even when empty, so four empty ones leave four blanks and
    // add no byte.
    writer.WriteRecordBytes({"FF", "FF", "", "", "", ""});
    EXPECT_EQ("FF FF", ImageOf(writer));
    EXPECT_EQ(" FF FF    ", writer.Listing());
}

TEST(EepromWriter, SixteenTokensALine)
{
    EepromWriter writer;
    // Six records of six tokens make 36, which break into lines of 16, 16 and 4.
    for (int i = 0; i < 6; ++i)
        writer.WriteDirectRecord("0001", "00000002");
    EXPECT_EQ(" 01 00 00 00 02 00 01 00 00 00 02 00 01 00 00 00 \n"
              " 02 00 01 00 00 00 02 00 01 00 00 00 02 00 01 00 \n"
              " 00 00 02 00",
              writer.Listing());
}

TEST(EepromWriter, VersionPairsTwoByTwo)
{
    using Pairs = std::vector<std::string>;
    EXPECT_EQ((Pairs{"01", "02"}), VersionPairs("0102"));
    // Seven digits leave a lone C at the end, which is padded to 0C.
    EXPECT_EQ((Pairs{"5A", "5A", "01", "0C"}), VersionPairs("5A5A01C"));
    EXPECT_EQ((Pairs{"05"}), VersionPairs("5"));
    EXPECT_EQ((Pairs{"0F"}), VersionPairs("F"));
    // Only the first 14 of these 16 characters are used, giving seven pairs.
    EXPECT_EQ((Pairs{"01", "23", "45", "67", "89", "ab", "cd"}), VersionPairs("0123456789abcdef"));
    EXPECT_EQ((Pairs{}), VersionPairs(""));
}

} // namespace
