/*
 * Builds small EEPROM images by hand and compares their decoded listings with expected text.
 * Record lays out the six bytes of one register write, the table joins such records with or
 * without the end mark, and the single test decodes each image in its mode. The header is common
 * to all listings, so the table holds only what follows it.
 */
#include "chipburn/core/ImportBinaryFile.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

std::string Record(unsigned reg, std::uint32_t value)
{
    // The register goes low byte first, then the high half of the value before the low half, each
    // low byte first: register 0x0754 with 0x11223344 gives 54 07 22 11 44 33.
    const unsigned char bytes[6] = {
        static_cast<unsigned char>(reg), static_cast<unsigned char>(reg >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24),
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    return std::string(reinterpret_cast<const char*>(bytes), 6);
}

const std::string endMark = "\xFF\xFF";
const std::string header = "recovered Data from Binary file\n\n";

struct Case {
    const char* what;
    ChipMode mode;
    std::string image;
    std::string listing; // after the header
};

// The second record of an octal pair packs the device from bit 22 up and the register in the low
// bits, so (3u << 22) | 0x10 is 00c00010: device 3, register 0010. The byte counts include the end
// mark, as in 4 * 6 + 2 = 26, and bytes of a cut record count too, as in 6 + 4 = 10.
const Case cases[] = {
    {"quad pair without target record is told at the third record", Quad,
     Record(0x0754, 0x11112222) + Record(0x0100, 1) + Record(0x0200, 2) + Record(0x0300, 3) + endMark,
     "to reg 0754 value of 11112222 is writen\n"
     "to reg 0100 value of 00000001 is writen\n"
     "to reg 0200 value of 00000002 is writen\n"
     "to reg 0300 value of 00000003 is writen\n"
     "found LW write\n"
     "Device # 0 , reg 0000  value 11112222 \n"
     "reached the end of file , read 26 bytes\n"},
    {"octal pair is two plain writes in quad mode", Quad,
     Record(0x078C, 5) + Record(0x079C, (3u << 22) | 0x10) + endMark,
     "to reg 078c value of 00000005 is writen\n"
     "to reg 079c value of 00c00010 is writen\n"
     "reached the end of file , read 14 bytes\n"},
    {"octal pair in octal mode", Octal,
     Record(0x078C, 5) + Record(0x079C, (3u << 22) | 0x10) + endMark,
     "to reg 078c value of 00000005 is writen\n"
     "to reg 079c value of 00c00010 is writen\n"
     "found LW write\n"
     " Device # 3 , reg 0010  value 00000005 \n"
     "reached the end of file , read 14 bytes\n"},
    {"direct write lists plain writes only", DirectWrite,
     Record(0x078C, 5) + Record(0x079C, (3u << 22) | 0x10) + endMark,
     "to reg 078c value of 00000005 is writen\n"
     "to reg 079c value of 00c00010 is writen\n"
     "reached the end of file , read 14 bytes\n"},
    {"image cut inside a record and without end mark", Octal, Record(1, 1) + std::string("\x02\x00\x00\x00", 4),
     "to reg 0001 value of 00000001 is writen\n"
     "reached the end of file , read 10 bytes\n"},
    {"at most 11 bytes are read after the end mark", Quad, endMark + std::string(20, '\x01'),
     "reached the end of file , read 13 bytes\n"},
    {"empty image", Quad, "", "reached the end of file , read 0 bytes\n"},
};

TEST(Decode, ListsRegisterWritesAndIndirectPairs)
{
    // The case's description is attached to a failure, since the listings alone do not tell which
    // row broke.
    for (const Case& c : cases)
        EXPECT_EQ(header + c.listing, DecodeEepromImage(c.image, c.mode)) << c.what;
}

} // namespace
