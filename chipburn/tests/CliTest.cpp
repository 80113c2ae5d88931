/*
 * Runs the command line in-process and checks exit status, standard output and error text. Each
 * run gets an argument list without the program name and writes to string streams, while the files
 * go to a scratch folder and are compared with the golden fixtures. Status 0 is success, 1 a run
 * that failed and 2 a command line that makes no sense.
 */
#include "chipburn/cli/ChipburnCli.h"
#include "chipburn/tests/TestFiles.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun Cli(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    int status = RunChipburnCli(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(Cli, GeneratesAndImportsWithTheChosenMode)
{
    ScratchDir dir;
    // The image is named without an extension here, and the result is expected in rack.bin.
    CliRun generate = Cli({"generate", "--mode", "quad", Fixture("quad.txt"), dir.Path("rack")});
    ASSERT_EQ(0, generate.status) << generate.err;
    EXPECT_EQ(ReadFile(Fixture("golden/quad.bin")), ReadFile(dir.Path("rack.bin")));
    EXPECT_EQ("listing " + dir.Path("rack.out") + "\ncreated binary and out files ,binary file size in bytes is  " +
                  std::to_string(ReadFile(dir.Path("rack.bin")).size()) + "\n",
              generate.out);

    CliRun import = Cli({"import", "--mode", "quad", dir.Path("rack.bin")});
    ASSERT_EQ(0, import.status) << import.err;
    EXPECT_EQ(ReadFile(Fixture("golden/quad.res")), ReadFile(dir.Path("rack.res")));
}

TEST(Cli, KeepsExistingOutputsUnlessForced)
{
    ScratchDir dir;
    WriteFile(dir.Path("rack.out"), "keep");
    // No mode is given here, and the forced run below must match the octal golden listing.
    CliRun refused = Cli({"generate", Fixture("octal.txt"), dir.Path("rack.bin")});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("chipburn-cli: " + dir.Path("rack.out") + " exists (use --force to replace it)\n", refused.err);
    // Only the listing existed, yet the image must not appear either: the refusal comes before any
    // output.
    EXPECT_EQ(std::vector<std::string>{"rack.out"}, dir.Names());

    EXPECT_EQ(0, Cli({"generate", "--force", Fixture("octal.txt"), dir.Path("rack.bin")}).status);
    EXPECT_EQ(ReadFile(Fixture("golden/octal.out")), ReadFile(dir.Path("rack.out")));
}

TEST(Cli, ToldErrorsNameTheLine)
{
    ScratchDir dir;
    // The five-digit offset stands on the second line, hence the ":2:" in the message.
    WriteFile(dir.Path("bad.txt"), "offset 1 0x1\noffset 12345 0x1\n");
    CliRun bad = Cli({"generate", dir.Path("bad.txt"), dir.Path("x.bin")});
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("chipburn-cli: " + dir.Path("bad.txt") + ":2: Register offset should be 4 digits Max. ! \n", bad.err);

    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"generate", "a"}, {"import", "--mode", "hex", "a"}, {"import", "--quiet", "a"}, {"burn", "a"}})
        EXPECT_EQ(2, Cli(args).status);
}

} // namespace
