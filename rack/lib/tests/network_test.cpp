/*
 * Pins the results and exact printed text of the network helpers with fixed inputs: board variants
 * by hardware address, address text and masks, small files, route dumps, version tags and the zero
 * delay. Tests that need a file write it with temp_file, pass its path to the helper and unlink it
 * at the end. Printed text is checked by running the call inside captured_stdout. The delay test
 * swaps in a port backend that counts accesses and takes it out again before checking.
 */
#include "rack/lib/network.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "rack/rackio/rackio_backend.h"
#include "rack/lib/tests/stdout_capture.h"

namespace {

// mkstemp fills in the X's in place, so the name must be a writable array. The bytes go out by
// length, so content with zero bytes arrives whole. The caller unlinks the returned path.
std::string temp_file(const std::string& content) {
    char name[] = "/tmp/racknetXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    return name;
}

// Neighbouring rows sit on both sides of a limit: with the last two bytes read high byte first,
// 15:B0 is 0x15B0 = 5552 and gives 0, while 5553 gives 1. The last row has a prefix that no other
// row uses and gives 0.
TEST(BoardVariant, TableOfPrefixesAndSerials) {
    struct Case {
        uint8_t mac[6];
        int expected;
    } cases[] = {
        {{0x00, 0x80, 0x63, 0x08, 0x62, 0x0B}, 0},
        {{0x00, 0x80, 0x63, 0x08, 0x62, 0x0C}, 1},
        {{0x00, 0x80, 0x63, 0x08, 0x61, 0xBC}, 1},
        {{0x00, 0x80, 0x63, 0x08, 0x61, 0xBE}, 0},
        {{0x00, 0x80, 0x63, 0x08, 0x61, 0xDE}, 1},
        {{0x00, 0xC0, 0x29, 0x10, 0x05, 0x39}, 0},
        {{0x00, 0xC0, 0x29, 0x10, 0x05, 0x3A}, 1},
        {{0x00, 0x10, 0x6C, 0x00, 0x15, 0xB0}, 0},   // 5552
        {{0x00, 0x10, 0x6C, 0x00, 0x15, 0xB1}, 1},   // 5553
        {{0x00, 0x10, 0x6C, 0x00, 0x15, 0xFE}, 1},   // 5630
        {{0x00, 0x10, 0x6C, 0x00, 0x15, 0xFF}, 0},   // 5631
        {{0x00, 0x10, 0x6C, 0x00, 0x18, 0x6A}, 0},   // 6250
        {{0x00, 0x10, 0x6C, 0x00, 0x18, 0x6B}, 1},   // 6251
        {{0x00, 0x10, 0x6C, 0x00, 0x18, 0x82}, 1},   // 6274
        {{0x00, 0x10, 0x6C, 0x00, 0x18, 0xA3}, 0},   // 6307
        {{0x00, 0x10, 0x6C, 0x00, 0x18, 0xA4}, 1},   // 6308
        {{0x52, 0x54, 0x00, 0xFF, 0xFF, 0xFF}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(board_variant_of_mac(c.mac), c.expected)
            << std::hex << (int)c.mac[3] << ":" << (int)c.mac[4] << ":" << (int)c.mac[5];
}

TEST(AddressText, FormatAndUnformat) {
    const uint8_t address[4] = {192, 168, 1, 20};
    EXPECT_STREQ(format_address(address), "192.168.001.020");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"192.168.001.020", "192.168.1.20"}, {"010.000.000.001", "10.0.0.1"},
        {"100.200.003.040", "100.200.3.40"}, {"000", "0"},
        {"", ""},                            {"255.255.255.255", "255.255.255.255"},
    };
    for (const Case& c : cases) {
        // Sixteen bytes hold the longest text: four groups of three digits, three dots and the
        // NUL.
        char text[16];
        strcpy(text, c.in);
        EXPECT_STREQ(unformat_address(text), c.out) << c.in;
    }
}

TEST(AddressText, BitOperations) {
    uint8_t address[4] = {10, 1, 2, 3};
    uint8_t mask[4] = {255, 255, 0, 0};
    uint8_t result[4];
    EXPECT_EQ(addr_and(address, mask, result), 4);
    EXPECT_EQ(memcmp(result, "\x0a\x01\x00\x00", 4), 0);
    addr_not(mask);
    addr_or(result, mask, result);
    EXPECT_EQ(memcmp(result, "\x0a\x01\xff\xff", 4), 0);
}

TEST(Files, BuildDateNeedsFourBytes) {
    std::string two = temp_file("ab");
    std::string four = temp_file(std::string("\x01\x02\x03\x04", 4));
    // The two-byte file opens, so its shortness settles the result as 0 and the complete second
    // file is not used.
    const char* short_first[] = {two.c_str(), four.c_str()};
    EXPECT_EQ(read_build_date_from(short_first, 2), 0u) << "the first file that opens decides";
    const char* missing_first[] = {"/nonexistent/.date", four.c_str()};
    // A path that does not open is passed over. The bytes 01 02 03 04 are taken lowest byte first,
    // which gives 0x04030201.
    EXPECT_EQ(read_build_date_from(missing_first, 2), 0x04030201u);
    const char* none[] = {"/nonexistent/.date"};
    EXPECT_EQ(read_build_date_from(none, 1), 0u);
    unlink(two.c_str());
    unlink(four.c_str());
}

TEST(Files, FileStringReadsOnceAndEndsWithNul) {
    std::string empty = temp_file("");
    std::string version = temp_file("ZTK 2.1 build 17\n");
    char buffer[8];
    // The filler would show a missing NUL. Eight bytes leave room for seven characters, so the
    // version text is cut after "ZTK 2.1".
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(read_file_string(empty.c_str(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(read_file_string(version.c_str(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "ZTK 2.1");
    std::string out = captured_stdout([&] { EXPECT_EQ(read_file_string("/nonexistent", buffer, 8), -1); });
    EXPECT_EQ(out, "get string failed: No such file or directory\r\n");
    unlink(empty.c_str());
    unlink(version.c_str());
}

TEST(ProcTables, RouteDumpNumbersLinesAndParsesEntries) {
    std::string route = temp_file(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    std::string out = captured_stdout([&] { show_proc_table(route.c_str(), PROC_TABLE_ROUTE, "missing\r\n"); });
    EXPECT_EQ(out,
              "1: Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n\r\n"
              "2: eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n\r\n"
              "            eth0 10.0.0.0 \r\n");
    EXPECT_EQ(captured_stdout([] { show_proc_table("/nonexistent", PROC_TABLE_PLAIN, "Can't get arp table\r\n"); }),
              "Can't get arp table\r\n");
    unlink(route.c_str());
}

TEST(VersionTag, TextAfterTheNameKeyword) {
    EXPECT_STREQ(get_version_tag("$Name: ztk_2_1 $"), "ztk_2_1");
    // Only the first eight characters of the name come back here.
    EXPECT_STREQ(get_version_tag("$Name: release_2000_final $"), "release_");
    EXPECT_STREQ(get_version_tag("$Name$"), "None");
}

// Every port call, through the port layer's seam.
struct PortRecorder {
    static inline int accesses = 0;
    static int permit(unsigned long, unsigned long, int) { return ++accesses, 0; }
    static uint8_t in(uint16_t) { return ++accesses, 0; }
    static void out(uint16_t, uint8_t) { ++accesses; }
    static constexpr rackio_backend backend = {permit, in, out, 1};
};

TEST(DelayLoop, ZeroReturnsAtOnceWithoutTouchingAPort) {
    PortRecorder::accesses = 0;
    rackio_use_backend(&PortRecorder::backend);
    delay_loop(0);
    rackio_use_backend(nullptr);
    EXPECT_EQ(PortRecorder::accesses, 0);
}

}  // namespace
