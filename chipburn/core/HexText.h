#pragma once

#include <optional>
#include <string>

// Value of one hexadecimal digit: 0-15, or 17 for any other character
// (the end of a one-character pair included).
int HexDigitValue(char c);

bool IsHexDigit(char c);
bool IsHexText(const std::string& text);

// The text left-padded with '0' to at least `width` characters.
std::string PadLeft(const std::string& text, std::size_t width);

// A binary number ('1010') as lower-case hexadecimal; nothing when the
// text holds another character or the number does not fit in 32 bits.
std::optional<std::string> BinaryToHex(const std::string& binary);
