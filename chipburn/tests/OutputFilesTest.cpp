/*
 * Checks how output paths are derived and that a group of files is replaced as a whole. The naming
 * tests work on plain strings and touch no disk, while the replacement test writes real files into
 * a scratch folder and looks at what remains.
 */
#include "chipburn/core/OutputFiles.h"
#include "chipburn/tests/TestFiles.h"

#include <gtest/gtest.h>

namespace {

// Only dots in the file name count: "x.tar.bin" is cut to "x", but the folder "a.b" stays whole.
TEST(OutputFiles, ListingIsNamedAfterTheImagesFileName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/data/rack.bin", "/data/rack.out"},
        {"/data/a.b/x.bin", "/data/a.b/x.out"},
        {"/data/x.tar.bin", "/data/x.out"},
        {"out.bin", "out.out"},
        {"/data/noext", "/data/noext.out"},
        {"./x.bin", "./x.out"},
    };
    for (const auto& [image, listing] : cases)
        EXPECT_EQ(listing, ListingPathFor(image, ".out")) << image;
    EXPECT_EQ("/d.d/img.res", ListingPathFor("/d.d/img.bin", ".res"));
}

TEST(OutputFiles, BinIsAppendedUnlessNamed)
{
    // The search covers the whole path, so "/a.bin/x" is left alone because of its folder. Mixed
    // case such as "x.Bin" does not match and gets a second extension.
    const std::pair<const char*, const char*> cases[] = {
        {"out", "out.bin"},          {"x.BIN", "x.BIN"},   {"/a/x.bin", "/a/x.bin"},
        {"/a/x.bin.old", "/a/x.bin.old"}, {"x.Bin", "x.Bin.bin"}, {"/a.bin/x", "/a.bin/x"},
    };
    for (const auto& [chosen, final] : cases)
        EXPECT_EQ(final, WithBinExtension(chosen)) << chosen;
}

// A write that fails part way leaves neither a partial file nor a temporary,
// and keeps the files that were there.
TEST(OutputFiles, ReplacesAllOrNothing)
{
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(ReplaceFiles({{dir.Path("a"), "one"}, {dir.Path("b"), "two"}}, error)) << error;
    EXPECT_EQ("one", ReadFile(dir.Path("a")));
    EXPECT_EQ("two", ReadFile(dir.Path("b")));

    // The first file could be written; the second cannot, since its folder is missing. File "a"
    // must still hold "one".
    EXPECT_FALSE(ReplaceFiles({{dir.Path("a"), "new"}, {dir.Path("missing/b"), "new"}}, error));
    EXPECT_EQ("Can't write " + dir.Path("missing/b") + ": No such file or directory", error);
    EXPECT_EQ("one", ReadFile(dir.Path("a")));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), dir.Names());

}

} // namespace
