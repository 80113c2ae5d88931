/*
 * Gives the tests their scratch folders, fixture paths and plain file access. A ScratchDir owns
 * its folder from construction to destruction, and the free functions keep no state.
 */
#include "chipburn/tests/TestFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/chipburn-test-XXXXXX";
    path_ = mkdtemp(pattern);
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // Access is restored first, so a test may take it away and the folder can still be removed.
    // The error code keeps both calls from throwing in a destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::Names() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Fixture(const std::string& name)
{
    return std::string(CHIPBURN_FIXTURES) + "/" + name;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

std::string HexBytes(const std::string& bytes)
{
    std::string text;
    // Room for a blank, two digits and the closing zero.
    char pair[4];
    // As unsigned char a byte such as FF stays 255 and prints as two digits, not as a negative
    // number.
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : " ", byte);
        text += pair;
    }
    return text;
}
