#pragma once

#include <string>
#include <vector>

// One meaningful line of an EepromRegisterFile, checked.
enum class LineKind { Skipped, Version, Register, Bad };

struct RegisterLine {
    LineKind kind = LineKind::Skipped;
    std::string version;     // Version: the third word (may be empty)
    std::string reg;         // Register: exactly 4 hexadecimal digits
    std::string value;       // Register: at least 8 hexadecimal digits, the first 8 are used
    bool indirect = false;   // Register: the kind word began with h or H
    unsigned device = 0;     // Register, indirect: device number from the kind word
    std::string error;       // Bad: what is wrong
};

// The words of a line, split at blanks and tabs; a CR before the line end
// (register files made on Windows) is not part of any word.
std::vector<std::string> SplitWords(const std::string& line);

RegisterLine ParseRegisterFileLine(const std::string& line);

// The message for a register word of more than 4 characters.
extern const char* const registerTooLongText;

// How many characters of the version reach the image.
constexpr std::size_t versionImageChars = 14;
