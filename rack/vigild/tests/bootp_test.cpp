// BOOTP messages: the request's layout and the checks and option walk of
// crafted replies, and one reply read from a socket.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "rack/vigild/bootp_client.h"

namespace {

// The six bytes are all different, so a swapped or shifted copy would not compare equal.
const uint8_t kMac[6] = {0x00, 0x80, 0x63, 0x01, 0x02, 0x03};
const uint32_t kXid = 0x12345678;

// A 300-byte reply from kMac to kXid offering 10.1.2.3, with `options`
// after the cookie (or no cookie when `cookie` is false), `extra` bytes
// appended.
std::vector<uint8_t> reply(std::vector<uint8_t> options, bool cookie = true, size_t extra = 0) {
    std::vector<uint8_t> m(BOOTP_MESSAGE_SIZE + extra, 0);
    // Operation 2 is a reply, hardware type 1 is Ethernet and 6 is the length of its address. The
    // transaction id follows at byte 4 in network order.
    m[0] = 2;
    m[1] = 1;
    m[2] = 6;
    uint32_t xid = htonl(kXid);
    memcpy(&m[4], &xid, 4);
    // Bytes 16 to 19 are the address offered to the client; the client's hardware address starts
    // at byte 28.
    m[16] = 10, m[17] = 1, m[18] = 2, m[19] = 3;
    memcpy(&m[28], kMac, 6);
    if (cookie) {
        // The four cookie bytes at 236 announce options from byte 240 on.
        m[236] = 99, m[237] = 130, m[238] = 83, m[239] = 99;
    }
    // Options beyond the message's end are dropped; unused bytes stay zero, which the option walk
    // reads as pads.
    for (size_t i = 0; i < options.size() && 240 + i < m.size(); ++i)
        m[240 + i] = options[i];
    return m;
}

// Each field starts with a value of its own, so a test can tell an output left alone from one that
// was written, even with zeros.
struct Outputs {
    uint8_t address[4] = {9, 9, 9, 9};
    uint8_t netmask[4] = {7, 7, 7, 7};
    uint8_t router[4] = {8, 8, 8, 8};
};

// `length` 0 stands for the whole message, so an empty datagram cannot be asked for through this
// helper.
int parse(const std::vector<uint8_t>& m, Outputs& out, size_t length = 0) {
    return bootp_parse_reply(m.data(), length ? length : m.size(), kXid, kMac, out.address, out.netmask, out.router);
}

TEST(Bootp, RequestLayout) {
    uint8_t m[BOOTP_MESSAGE_SIZE];
    // The buffer is filled with 0xAA first: a byte that the builder forgot to clear would differ
    // from the zeros expected below.
    memset(m, 0xAA, sizeof m);
    bootp_build_request(m, kXid, 0x1234, kMac);
    std::vector<uint8_t> expected(BOOTP_MESSAGE_SIZE, 0);
    expected[0] = 1, expected[1] = 1, expected[2] = 6;
    expected[4] = 0x12, expected[5] = 0x34, expected[6] = 0x56, expected[7] = 0x78;
    expected[8] = 0x12, expected[9] = 0x34;
    expected[10] = 0x80;  // broadcast flag
    memcpy(&expected[28], kMac, 6);
    expected[236] = 99, expected[237] = 130, expected[238] = 83, expected[239] = 99;
    EXPECT_EQ(std::vector<uint8_t>(m, m + sizeof m), expected);
}

TEST(Bootp, RepliesAndTheirOptions) {
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        size_t length;  // 0: the whole message
        int result;
        std::vector<uint8_t> netmask, router;
    };
    const std::vector<uint8_t> keep_mask = {7, 7, 7, 7}, keep_router = {8, 8, 8, 8};
    // Index i lands at byte 240 + i. The router option's code is at byte 296 and its length at
    // 297, so its four data bytes would need 298 to 301, but the message ends at 299.
    std::vector<uint8_t> long_options(60, 0);  // pads up to a router option cut at byte 299
    long_options[56] = 3, long_options[57] = 4, long_options[58] = 10, long_options[59] = 1;
    // The counterpart two bytes earlier: code at 294, length at 295, data at 296 to 299. It fits
    // exactly and has to be accepted, which catches a bound that is one too strict.
    std::vector<uint8_t> last_mask(60, 0);  // mask ending exactly at byte 299
    last_mask[54] = 1, last_mask[55] = 4, last_mask[56] = 255, last_mask[57] = 255, last_mask[58] = 0,
    last_mask[59] = 0;
    // A mask counts only with length 4, while a router option may be longer and gives its first
    // address. An option of unfit length is stepped over by its stated length: after the mask of
    // length 5 the walk lands on the router's code 3.
    std::vector<Case> cases = {
        {"mask and router", reply({1, 4, 255, 255, 0, 0, 3, 4, 10, 1, 0, 1, 255}), 0, 0, {255, 255, 0, 0}, {10, 1, 0, 1}},
        {"pads, other options, two routers", reply({0, 0, 12, 3, 'a', 'b', 'c', 3, 8, 10, 1, 0, 9, 10, 1, 0, 8, 255}), 0, 0,
         keep_mask, {10, 1, 0, 9}},
        {"end option stops the walk", reply({255, 1, 4, 255, 0, 0, 0}), 0, 0, keep_mask, keep_router},
        {"mask of length 3 and router of length 3", reply({1, 3, 255, 255, 0, 3, 3, 10, 1, 0, 255}), 0, 0, keep_mask,
         keep_router},
        {"mask of length 5 is skipped", reply({1, 5, 255, 255, 255, 0, 0, 3, 4, 10, 0, 0, 1}), 0, 0, keep_mask,
         {10, 0, 0, 1}},
        {"no cookie: no options", reply({1, 4, 255, 255, 0, 0}, false), 0, 0, keep_mask, keep_router},
        {"option running past byte 299", reply(long_options), 0, 0, keep_mask, keep_router},
        {"option ending at byte 299", reply(last_mask), 0, 0, {255, 255, 0, 0}, keep_router},
        {"301 bytes, options past 299 unread", reply({1, 4, 255, 0, 0, 0}, true, 1), 0, 0, {255, 0, 0, 0}, keep_router},
        {"299 bytes", reply({}), 299, -1, keep_mask, keep_router},
    };
    for (const Case& c : cases) {
        Outputs out;
        EXPECT_EQ(parse(c.message, out, c.length), c.result) << c.what;
        // The offered address is compared for accepted replies only. Mask and router are compared
        // for refused ones too, where they have to keep their starting values.
        if (c.result == 0) {
            EXPECT_EQ(std::vector<uint8_t>(out.address, out.address + 4), (std::vector<uint8_t>{10, 1, 2, 3})) << c.what;
        }
        EXPECT_EQ(std::vector<uint8_t>(out.netmask, out.netmask + 4), c.netmask) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(out.router, out.router + 4), c.router) << c.what;
    }
}

TEST(Bootp, RepliesToOtherRequestsAreDropped) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // Each case spoils one byte of a reply that would otherwise be accepted: the operation, the
    // last byte of the transaction id (0x78 becomes 0x79), or byte 33, the last of the hardware
    // address (28 + 5).
    for (Case c : {Case{"op 1", 0, 1}, Case{"xid", 7, 0x79}, Case{"chaddr", 33, 0x04}}) {
        std::vector<uint8_t> m = reply({1, 4, 255, 0, 0, 0});
        m[c.offset] = c.value;
        Outputs out;
        EXPECT_EQ(parse(m, out), -1) << c.what;
        EXPECT_EQ(out.address[0], 9) << c.what;
    }
    // Here the message's id and the expected id are both 0 and would match. The reply is still
    // refused, because 0 stands for no request.
    Outputs out;
    std::vector<uint8_t> m = reply({});
    memset(&m[4], 0, 4);
    EXPECT_EQ(bootp_parse_reply(m.data(), m.size(), 0, kMac, out.address, out.netmask, out.router), -1)
        << "no request outstanding";
}

TEST(Bootp, ReplyFromSocketLongerThanTheMessage) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    // The last request's hardware address is kMac only after a send, so
    // this reply carries the zero address of an unsent request.
    std::vector<uint8_t> m = reply({1, 4, 255, 255, 255, 0}, true, 40);
    memset(&m[28], 0, 6);
    // 300 + 40 bytes go out as one datagram. Such a socket keeps message boundaries, so what the
    // first receive does not take is discarded and cannot be mistaken for the next reply.
    ASSERT_EQ(send(pair[1], m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    Outputs out;
    EXPECT_EQ(bootp_receive_reply(pair[0], kXid, out.address, out.netmask, out.router), 0);
    // The mask's third byte was 7 before, so 255 shows that the options were read from the long
    // datagram.
    EXPECT_EQ(out.netmask[2], 255);
    ASSERT_EQ(send(pair[1], m.data(), 200, 0), 200);
    EXPECT_EQ(bootp_receive_reply(pair[0], kXid, out.address, out.netmask, out.router), -1) << "short";
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
