/*
 * Runs whole conversions on real files: a register file into an image and its listing, then the
 * image back into a restored listing. Results are compared with golden fixtures or with literal
 * bytes, and a RecordingUi captures the messages and listings that a user would be shown. The
 * later tests cover the smallest inputs and the failures, where both the message and the untouched
 * state of the folder matter. Each scratch folder starts empty, so the list of its names shows
 * exactly which files a run left behind.
 */
#include "chipburn/core/GenerateEepromFiles.h"
#include "chipburn/core/ImportBinaryFile.h"
#include "chipburn/tests/TestFiles.h"

#include <gtest/gtest.h>

namespace {

struct GoldenCase {
    const char* registers; // register file under fixtures/
    ChipMode mode;
    const char* golden;    // fixtures/golden/<golden>.bin, .out and .res
};

// A direct-write image is generated like an octal one and decoded without pairs.
const GoldenCase goldenCases[] = {
    {"quad.txt", Quad, "quad"},
    {"octal.txt", Octal, "octal"},
    {"octal.txt", DirectWrite, "direct"},
};

TEST(Golden, RegisterFilesGiveImagesAndListingsByteForByte)
{
    // Folder and recorder are created anew for each case, so the file names and message counts
    // below belong to one case alone.
    for (const GoldenCase& c : goldenCases) {
        SCOPED_TRACE(c.golden);
        ScratchDir dir;
        RecordingUi ui;
        std::string image = dir.Path("rack.bin");
        ASSERT_TRUE(GenerateEepromFiles(Fixture(c.registers), image, c.mode, ui));
        std::string golden = Fixture(std::string("golden/") + c.golden);
        // Images are compared as hexadecimal text, so that a mismatch can be read in the test
        // output.
        EXPECT_EQ(HexBytes(ReadFile(golden + ".bin")), HexBytes(ReadFile(image)));
        EXPECT_EQ(ReadFile(golden + ".out"), ReadFile(dir.Path("rack.out")));

        // The import reads the image just generated, so this step relies on the one above having
        // succeeded.
        ASSERT_TRUE(ImportBinaryFile(image, c.mode, ui));
        EXPECT_EQ(ReadFile(golden + ".res"), ReadFile(dir.Path("rack.res")));
        // Exactly three files may remain, which also proves that no temporary was left.
        EXPECT_EQ((std::vector<std::string>{"rack.bin", "rack.out", "rack.res"}), dir.Names());

        // One message comes from generating and one from importing, in that order. The recorder is
        // not cleared in between.
        ASSERT_EQ(2u, ui.messages.size());
        EXPECT_EQ(" EEPROM - WRITER ", ui.messages[0].title);
        std::string size = std::to_string(ReadFile(image).size());
        EXPECT_EQ("created binary and out files ,binary file size in bytes is  " + size, ui.messages[0].text);
        EXPECT_EQ(" EEPROM - TOOL ", ui.messages[1].title);
        EXPECT_EQ("Data restored from binary file,saved under " + dir.Path("rack.res"), ui.messages[1].text);
        // Only generating shows its listing; the import tells the path of the .res file in its
        // message instead.
        EXPECT_EQ(std::vector<std::string>{dir.Path("rack.out")}, ui.listings);
    }
}

TEST(Golden, VersionOnlyFileListsEveryToken)
{
    ScratchDir dir;
    RecordingUi ui;
    ASSERT_TRUE(GenerateEepromFiles(Fixture("version-only.txt"), dir.Path("v.bin"), Quad, ui));
    EXPECT_EQ("FF FF 01 02", HexBytes(ReadFile(dir.Path("v.bin"))));
    // The listing holds twelve tokens, eight of them empty and seen only as blanks, but the size
    // counts just the four real bytes.
    EXPECT_EQ("THIS IS THE HEX-DATA WRITTEN TO THE EEPROM : \n"
              "this file is for GT48300(quad).\n\n\n"
              "\n EEPROM  VERSION IS - 0102. \n"
              " FF FF 01 02" "        " // two and six empty pairs
              "\n\n END OF EEPROM DATA . \n\n"
              "\n\n size of bin file is 4 bytes.\n",
              ReadFile(dir.Path("v.out")));
}

TEST(Golden, EndMarkAlone)
{
    ScratchDir dir;
    RecordingUi ui;
    // Without any register or version line the image is still valid: it consists of the end mark.
    ASSERT_TRUE(GenerateEepromFiles(Fixture("empty.txt"), dir.Path("e.bin"), Octal, ui));
    EXPECT_EQ("FF FF", HexBytes(ReadFile(dir.Path("e.bin"))));
    // A long version reaches the image with its first 14 characters only,
    // an odd one ends in the byte of its last digit.
    const std::pair<const char*, const char*> versions[] = {
        {"eeprom version 0123456789abcdef01\n", "FF FF 01 23 45 67 89 AB CD"},
        {"eeprom version 105\n", "FF FF 10 05"},
        {"eeprom version 1\neeprom version 2f\n", "FF FF 2F"},
    };
    // The same three file names are used in every turn, so each run also replaces the outputs of
    // the run before.
    for (const auto& [text, bytes] : versions) {
        WriteFile(dir.Path("v.txt"), text);
        ASSERT_TRUE(GenerateEepromFiles(dir.Path("v.txt"), dir.Path("v.bin"), Octal, ui));
        EXPECT_EQ(bytes, HexBytes(ReadFile(dir.Path("v.bin")))) << text;
    }
    // This reads the listing of the last row, which must therefore stay last. Its two version
    // lines leave only 2F in the image, yet the listing still names version 1.
    EXPECT_NE(std::string::npos, ReadFile(dir.Path("v.out")).find("VERSION IS - 1. \n"));
}

// A bad line is told with its line number; no image or listing is left,
// and files from an earlier run stay as they were.
TEST(Golden, BadLineLeavesNoFiles)
{
    const std::pair<const char*, const char*> cases[] = {
        {"offset 1 0x1\n\noffset 12345 0x1\noffset 2 0x2\n", "Register offset should be 4 digits Max. ! "},
        {"offset 1 0x1\r\n\r\noffset 0754 0xAG\r\n", "Bad hexadecimal value '0xAG'"},
        {"eeprom version 01\nx\neeprom version F.\n", "Bad EEPROM version 'F.' (hexadecimal digits only)"},
    };
    for (const auto& [text, error] : cases) {
        ScratchDir dir;
        RecordingUi ui;
        WriteFile(dir.Path("in.txt"), text);
        EXPECT_FALSE(GenerateEepromFiles(dir.Path("in.txt"), dir.Path("out.bin"), Quad, ui));
        EXPECT_EQ(std::vector<std::string>{"in.txt"}, dir.Names());
        // Counted before the second run below, which reports to the same recorder.
        ASSERT_EQ(1u, ui.messages.size());
        EXPECT_EQ(MessageIcon::Error, ui.messages[0].icon);
        EXPECT_EQ("ERROR", ui.messages[0].title);
        EXPECT_EQ(error, ui.messages[0].text);
        EXPECT_EQ(dir.Path("in.txt"), ui.messages[0].file);
        EXPECT_EQ(3, ui.messages[0].line);
        EXPECT_TRUE(ui.listings.empty());

        // The second run starts with an image already in place and must leave its contents alone.
        WriteFile(dir.Path("out.bin"), "old image");
        EXPECT_FALSE(GenerateEepromFiles(dir.Path("in.txt"), dir.Path("out.bin"), Quad, ui));
        EXPECT_EQ("old image", ReadFile(dir.Path("out.bin")));
        EXPECT_EQ((std::vector<std::string>{"in.txt", "out.bin"}), dir.Names());
    }
}

TEST(Golden, MissingOrClashingFilesAreTold)
{
    ScratchDir dir;
    RecordingUi ui;
    EXPECT_FALSE(GenerateEepromFiles(dir.Path("none.txt"), dir.Path("x.bin"), Quad, ui));
    EXPECT_FALSE(ImportBinaryFile(dir.Path("none.bin"), Quad, ui));
    // The listing of "regs.txt.bin" would be "regs.out": never the input.
    WriteFile(dir.Path("regs.out"), "offset 1 0x1\n");
    // Cutting "regs.txt.bin" at its first dot gives "regs.out", the very file being read, so the
    // run must stop before writing.
    EXPECT_FALSE(GenerateEepromFiles(dir.Path("regs.out"), dir.Path("regs.txt.bin"), Quad, ui));
    // The restored listing of "img.res" would be "img.res" itself. Only the title of this fourth
    // message is checked.
    EXPECT_FALSE(ImportBinaryFile(dir.Path("img.res"), Quad, ui));
    // None of the four refused runs may have created a file.
    EXPECT_EQ((std::vector<std::string>{"regs.out"}), dir.Names());
    ASSERT_EQ(4u, ui.messages.size());
    EXPECT_EQ("Can't open " + dir.Path("none.txt") + " for reading: No such file or directory", ui.messages[0].text);
    EXPECT_EQ("Can't open " + dir.Path("none.bin") + " for reading: No such file or directory", ui.messages[1].text);
    EXPECT_EQ("Writing " + dir.Path("regs.out") + " would replace " + dir.Path("regs.out") + ": choose another name",
              ui.messages[2].text);
    for (const auto& message : ui.messages)
        EXPECT_EQ("ERROR", message.title);
}

} // namespace
