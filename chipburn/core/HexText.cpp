/*
 * Checks and converts short digit texts; the hexadecimal tests rest on HexDigitValue, whose 17
 * lies outside the digit range.
 */
#include "chipburn/core/HexText.h"

#include <cstdint>
#include <cstdio>

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 17;
}

bool IsHexDigit(char c)
{
    return HexDigitValue(c) < 16;
}

// An empty text passes, so callers that need digits must check the length.
bool IsHexText(const std::string& text)
{
    for (char c : text)
        if (!IsHexDigit(c))
            return false;
    return true;
}

// Longer text is returned whole, never cut.
std::string PadLeft(const std::string& text, std::size_t width)
{
    if (text.size() >= width)
        return text;
    return std::string(width - text.size(), '0') + text;
}

std::optional<std::string> BinaryToHex(const std::string& binary)
{
    std::uint64_t value = 0;
    for (char c : binary) {
        if (c != '0' && c != '1')
            return std::nullopt;
        value = value * 2 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is;
        // leading zeros do no harm. "1010" ends as 10 and gives "a", an empty text "0".
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return std::string(text);
}
