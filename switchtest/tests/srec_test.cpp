// The loader's guards on malformed and dangerous records; the ordinary paths
// are covered by transcripts with files made by objcopy and srec_cat.
#include <gtest/gtest.h>
#include <cstdio>
#include "switchtest/tests/MonitorFixture.h"

namespace {

// One record with the given count byte (0 = the right one) and a good checksum.
std::string record(int type, uint32_t addr, unsigned addr_bytes, const std::vector<uint8_t>& data, int count = 0)
{
    std::vector<uint8_t> bytes;
    // The count covers the address, the data and the checksum byte: 2 + 4 + 1 = 7 for an S1 record
    // with four data bytes. A count of 0x100 is not zero, so it overrides the right one, and the
    // cast then turns it into a zero byte.
    bytes.push_back(uint8_t(count ? count : int(addr_bytes + data.size() + 1)));
    // The address goes out with its highest byte first.
    for (unsigned k = addr_bytes; k-- > 0;)
        bytes.push_back(uint8_t(addr >> (8 * k)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    // The checksum is the inverted low byte of the sum. A forced count is summed too, so such a
    // record fails on its count alone. The end record has 03 00 00, sum 3, hence FC.
    bytes.push_back(uint8_t(~sum));
    std::string text = "S" + std::to_string(type);
    for (uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text + "\r\n";
}

const std::string end_s9 = record(9, 0, 2, {});

struct GuardCase {
    const char* name;
    std::string command;
    std::string records;
    const char* expected;
    // The word at this address is read after the run, to show that a refused record changed
    // nothing there or that a good one landed.
    uint32_t check_addr;
    uint32_t check_value;
};

TEST(SrecLoader, RefusesWhatWouldWrapOrOverwriteTheMonitor)
{
    // The monitor image record spans 0x3FFFE to 0x40001, and the word at 0x3FFFC must stay 0, so a
    // record is refused whole. In the wrap case 0x1000 + 0xFFFFF000 gives 0 in 32 bits. The good
    // record lands at 0x200 + 0x100000.
    const GuardCase cases[] = {
        {"service word", "DL\r", record(1, 0x00F0, 2, {1, 2, 3, 4}) + end_s9,
         "S-record load successful\n\rAddresses protected!        1 Records refused\n\r", 0xF0,
         swboard::Board::PROM_SERVICE_ENTRY},
        {"monitor image", "DL\r", record(3, 0x0003FFFE, 4, {1, 2, 3, 4}) + end_s9,
         "Addresses protected!        1 Records refused\n\r", 0x3FFFC, 0},
        {"address plus offset wraps", "DL FFFFF000\r", record(1, 0x1000, 2, {0xAA}) + end_s9,
         "Addresses out of bounds!        1 Addresses exceeded top of RAM\n\r", 0x0, 0},
        {"count byte shorter than the address", "DL\r", record(3, 0x00100000, 4, {}, 4) + end_s9,
         "count = 04 too short for an S3 record.\n\r\n\rAborted!", 0x00100000, 0},
        {"count byte zero", "DL\r", record(1, 0x2000, 2, {}, 0x100) + end_s9,
         "count = 00 too short for an S1 record.\n\r\n\rAborted!", 0x2000, 0},
        {"good record lands", "DL 100000\r", record(1, 0x0200, 2, {0xCA, 0xFE}) + end_s9,
         "Loading SREC file. Abort with <Ctrl>A\n\rS-record load successful\n\r>", 0x100200, 0xCAFE0000},
    };
    for (const GuardCase& c : cases) {
        MonitorRun m(c.command + c.records + "EXIT\r");
        std::string out = m.run();
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(m.board.read(c.check_addr, 4), c.check_value) << c.name;
        EXPECT_EQ(m.status, 0) << c.name;
    }
}

} // namespace
