/*
 * Checks formatStringArgs against the C library's snprintf: integer, long and string cases are
 * formatted by both into separate buffers and the texts compared, and the integer and truncation
 * tests compare the return values too. The precision test uses no snprintf; it builds heap text of
 * exactly the permitted length, so a read beyond it leaves the allocation.
 */
#include "prom/driverapi/Format.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <memory>
#include <string>

namespace {

struct Case {
    const char* format;
    long value;
};

// The conversions the PROM's own lines use, checked against the C library.
const Case integerCases[] = {
    {"%d", 0},        {"%d", -42},       {"%d", 2147483647}, {"%d", -2147483647 - 1},
    {"%5d", 42},      {"%-5d|", 42},     {"%05d", -42},      {"%+d", 7},
    {"% d", 7},       {"%x", 0xbeef},    {"%X", 0xbeef},     {"%02x", 5},
    {"%08x", 0x1234}, {"%4.4x", 0x12},   {"%#x", 0x1f},      {"%#x", 0},
    {"%#02x", 3},     {"%#010x", 0xab},  {"%u", -1},         {"%hx", 0x12345},
    {"%hd", 70000},   {"%.0d", 0},       {"%.3d", 5},        {"%o", 8},
    {"%#o", 8},       {"%i", 12},        {"%hhx", 0x1ff},    {"%c", 'A'},
    {"%3c|", 'z'},    {"%-3c|", 'z'},
};

TEST(Format, IntegerConversionsMatchTheCLibrary) {
    for (const Case& c : integerCases) {
        char expected[64], actual[64];
        // The formats in the table take an int-sized argument, so the long is narrowed before the
        // variadic call, where a wrong width would not be converted. The -1 under %u therefore
        // prints as 4294967295.
        int n = snprintf(expected, sizeof expected, c.format, static_cast<int>(c.value));
        int m = formatStringArgs(actual, sizeof actual, c.format, static_cast<int>(c.value));
        EXPECT_STREQ(expected, actual) << c.format;
        EXPECT_EQ(n, m) << c.format;
    }
}

TEST(Format, LongAndTextConversions) {
    const char* formats[] = {"%ld", "%lx", "%lu", "%08lx"};
    for (const char* f : formats) {
        char expected[64], actual[64];
        // This value fits a long of 32 or 64 bits alike, so the expected text does not depend on
        // the platform.
        snprintf(expected, sizeof expected, f, 0x7fffffffL);
        formatStringArgs(actual, sizeof actual, f, 0x7fffffffL);
        EXPECT_STREQ(expected, actual) << f;
    }
    struct TextCase {
        const char* format;
        const char* text;
    } texts[] = {{"%s", "eth0"}, {"[%8s]", "abc"}, {"[%-8s]", "abc"}, {"[%.2s]", "abcdef"},
                 {"[%5.1s]", "xyz"}, {"%s%%", "100"}, {"%s", ""}};
    for (const TextCase& t : texts) {
        char expected[64], actual[64];
        snprintf(expected, sizeof expected, t.format, t.text);
        formatStringArgs(actual, sizeof actual, t.format, t.text);
        EXPECT_STREQ(expected, actual) << t.format;
    }
}

// A precision bounds what is read: text without a NUL (a received packet's
// field) is read no further than the precision, under AddressSanitizer.
TEST(Format, PrecisionBoundsTheTextRead) {
    for (int length : {0, 1, 7}) {
        // No byte is added for a terminator: with length 7 an eighth read is already out of
        // bounds, and length 0 permits no read at all.
        std::unique_ptr<char[]> text(new char[length]);
        memset(text.get(), 'e', length);
        char actual[16];
        EXPECT_EQ(formatStringArgs(actual, sizeof actual, "%.*s", length, text.get()), length);
        EXPECT_EQ(std::string(actual), std::string(length, 'e'));
    }
}

TEST(Format, TruncatesLikeSnprintfAndReportsTheFullLength) {
    std::string longText(300, 'x');
    for (unsigned size : {0u, 1u, 16u, 256u}) {
        // Both buffers start with the same text because size 0 must write nothing, not even a NUL.
        // Size 16 keeps 15 characters and the NUL, while both calls still return 302, the 300
        // characters plus the two brackets.
        char expected[512] = "unchanged", actual[512] = "unchanged";
        int n = snprintf(expected, size, "<%s>", longText.c_str());
        int m = formatStringArgs(actual, size, "<%s>", longText.c_str());
        EXPECT_EQ(n, m) << size;
        EXPECT_STREQ(expected, actual) << size;
    }
}

}  // namespace
