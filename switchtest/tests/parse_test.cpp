/*
 * Checks the monitor's argument readers and its keyword match against tables of short inputs. The
 * readers take no text argument: they work on the global line buffer through inptr and move it
 * past what they used, so parse() loads the buffer, calls the reader and returns what is left.
 * check_cases() looks at the value and the rest only where the reader is expected to succeed.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "switchtest/Monitor.h"

namespace {

// Parses `text` from the start of the line buffer; returns the rest.
int parse(int (*reader)(uint32_t*), const char* text, uint32_t& value, std::string& rest)
{
    std::strncpy(line, text, LINE_LENGTH);
    // strncpy adds no end mark when the text fills the whole length.
    line[LINE_LENGTH] = 0;
    inptr = line;
    // A marker value, so a reader that reports success without storing a number is noticed.
    value = 0xDEAD;
    int ok = reader(&value);
    rest = inptr;
    return ok;
}

struct NumberCase {
    const char* text;
    int ok;
    uint32_t value; // when ok
    const char* rest;
};

void check_cases(int (*reader)(uint32_t*), const std::vector<NumberCase>& cases)
{
    for (const NumberCase& c : cases) {
        uint32_t v;
        std::string rest;
        EXPECT_EQ(parse(reader, c.text, v, rest), c.ok) << c.text;
        // Failing cases carry a null rest, which must not reach the string comparison.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
            EXPECT_EQ(rest, c.rest) << c.text;
        }
    }
}

TEST(ArgumentParsers, Decimal)
{
    // At most ten digits belong to one number: 12345678901 gives 1234567890 and leaves the last 1
    // for the next read.
    check_cases(string2dec, {
                                {"  42", 1, 42, ""},
                                {"5,1000", 1, 5, ",1000"},
                                {"4294967295", 1, 0xFFFFFFFF, ""},
                                {"4294967296", 0, 0, nullptr},  // does not fit in 32 bits
                                {"99999999999", 0, 0, nullptr}, // ten digits already overflow
                                {"12345678901", 1, 1234567890, "1"},
                                {"12a", 0, 0, nullptr},
                                {"   ", 0, 0, nullptr},
                                {"", 0, 0, nullptr},
                            });
}

TEST(ArgumentParsers, Hexadecimal)
{
    check_cases(string2hex, {
                                {"1f00 20", 1, 0x1F00, " 20"},
                                {"FFFFFFFF", 1, 0xFFFFFFFF, ""},
                                {"123456789", 1, 0x12345678, "9"}, // a ninth digit is the next argument
                                {"10,", 0, 0, nullptr},            // a comma does not end a hex number
                                {"0x10", 0, 0, nullptr},
                                {"g", 0, 0, nullptr},
                            });
}

TEST(KeywordMatch, CaseBlanksAndWordEnds)
{
    struct Case {
        const char* text;
        const char* keyword;
        // Length of the matched keyword without the blanks before it, or 0. The word must end
        // where the keyword does, so R does not match RB.
        unsigned result;
    } cases[] = {
        {"rb 1000", "RB", 2}, {"  Exit", "EXIT", 4}, {"RBX", "RB", 0},  {"RB 1000", "R", 0},
        {"EXITX", "EXIT", 0}, {"EX", "EXIT", 0},     {"idtf 1", "IDTF", 4}, {"", "G", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pb_strcmp(c.text, c.keyword), c.result) << c.text << " / " << c.keyword;
}

} // namespace
