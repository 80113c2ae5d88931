#pragma once

#include "chipburn/core/ChipMode.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Builds an EepromImage and its ".out" listing side by side in memory.
class EepromWriter {
public:
    using Pairs = std::array<std::string, 6>;

    // The one writer of image bytes: six listing tokens, then the non-empty
    // pairs (checked hexadecimal) as image bytes.
    void WriteRecordBytes(const Pairs& pairs);
    // One 6-byte record from a 4-digit register and an 8-digit value.
    void WriteDirectRecord(const std::string& reg, const std::string& value);
    // The mode's data register with the value, then its target register
    // with (device << 22) | register.
    void WriteIndirectRecords(const std::string& reg, const std::string& value, unsigned device,
                              ChipMode mode);
    void WriteText(const std::string& text) { listing_ += text; }

    const std::vector<std::uint8_t>& Image() const { return image_; }
    const std::string& Listing() const { return listing_; }

    static constexpr int tokensPerLine = 16;

private:
    void WriteToken(const std::string& pair);

    std::vector<std::uint8_t> image_;
    std::string listing_;
    int tokenCount_ = 0;
};

// The pairs of the version's characters two by two (at most 7); a last odd
// character is read as the low digit of its byte ('5' is 05).
std::vector<std::string> VersionPairs(const std::string& version);
