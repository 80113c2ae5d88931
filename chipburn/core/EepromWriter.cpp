/*
 * Lays out register writes as image bytes and as listing tokens in the same order. Direct and
 * indirect writes both end in WriteRecordBytes, which adds to the two together, so they cannot
 * drift apart.
 */
#include "chipburn/core/EepromWriter.h"

#include "chipburn/core/HexText.h"
#include "chipburn/core/RegisterFile.h"

#include <cstdio>

void EepromWriter::WriteToken(const std::string& pair)
{
    // The break comes before the 17th token, not after the 16th, so a full last line gets none.
    if (tokenCount_ == tokensPerLine) {
        listing_ += " \n";
        tokenCount_ = 0;
    }
    listing_ += " " + pair;
    ++tokenCount_;
}

// An empty pair fills a listing column but adds no image byte; any other pair needs two digits, as
// both are read.
void EepromWriter::WriteRecordBytes(const Pairs& pairs)
{
    for (const auto& pair : pairs)
        WriteToken(pair);
    for (const auto& pair : pairs)
        if (!pair.empty())
            image_.push_back(static_cast<std::uint8_t>(16 * HexDigitValue(pair[0]) + HexDigitValue(pair[1])));
}

// Low byte first within each half, high half of the value first: register 0754 with value 12345678
// gives 54 07 34 12 78 56.
void EepromWriter::WriteDirectRecord(const std::string& reg, const std::string& value)
{
    WriteRecordBytes({reg.substr(2, 2), reg.substr(0, 2), value.substr(2, 2), value.substr(0, 2),
                      value.substr(6, 2), value.substr(4, 2)});
}

void EepromWriter::WriteIndirectRecords(const std::string& reg, const std::string& value, unsigned device,
                                        ChipMode mode)
{
    IndirectRegisters registers = IndirectRegistersFor(mode);
    char text[16];
    std::snprintf(text, sizeof text, "%04X", registers.data);
    WriteDirectRecord(text, value);

    // Device 3 and register 1234 give 00C01234. `reg` must be hexadecimal, or std::stoul throws.
    unsigned long word = (static_cast<unsigned long>(device) << 22) | std::stoul(reg, nullptr, 16);
    std::snprintf(text, sizeof text, "%08lx", word & 0xFFFFFFFFul);
    std::string target = text;
    std::snprintf(text, sizeof text, "%04X", registers.target);
    WriteDirectRecord(text, target);
}

// "12345" gives "12", "34" and "05".
std::vector<std::string> VersionPairs(const std::string& version)
{
    std::string chars = version.substr(0, versionImageChars);
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < chars.size(); i += 2)
        pairs.push_back(i + 1 < chars.size() ? chars.substr(i, 2) : "0" + chars.substr(i, 1));
    return pairs;
}
