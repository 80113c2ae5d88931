// OIDs between dotted text and encoded bytes, and the backward encoders' exact bytes.
#include "rack/snmp/koral_snmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Checks OID text against its encoded bytes in both directions, then the encoders that write
// backwards through a buffer. The helper below turns a refused text into an empty vector, so
// comparing with expected bytes also catches a failed conversion. Work supplies the buffer for the
// backward encoders: they take the last free position and return the one in front of what they
// wrote, so calls chain from the last item to the first.
Bytes encoded(const char* dotted)
{
    uint8_t buffer[SNMP_OID_MAX_BYTES];
    int length = snmp_str2oid(buffer, dotted);
    return length > 0 ? Bytes(buffer, buffer + length) : Bytes{};
}

TEST(OidText, EncodesDottedTextToContentBytes)
{
    // The first two numbers share one byte, 40 * 1 + 3 = 43 = 0x2b, so nine numbers give eight
    // bytes.
    EXPECT_EQ(encoded(".1.3.6.1.2.1.1.5.0"), (Bytes{0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00}));
    EXPECT_EQ(encoded("1.3.6.1.2.1.1.5.0"), encoded(".1.3.6.1.2.1.1.5.0"));
    // An enterprise number from 128 to 16383 takes two bytes: a scalar .10.g.n.0 is 11
    // bytes, a table cell 13, a two-index cell 14.
    EXPECT_EQ(encoded("1.3.6.1.4.1.1234.10.1.2.0").size(), 11u);
    EXPECT_EQ(encoded("1.3.6.1.4.1.1234.10.7.1.1.3.5").size(), 13u);
    EXPECT_EQ(encoded("1.3.6.1.4.1.1234.10.7.5.1.4.3.2").size(), 14u);
    // 1234 = 9 * 128 + 82: the high group carries the continuation bit, 0x80 + 9 = 0x89, and 82
    // follows as 0x52.
    EXPECT_EQ(encoded("1.3.6.1.4.1.1234"), (Bytes{0x2b, 0x06, 0x01, 0x04, 0x01, 0x89, 0x52}));
    // A full 32-bit number needs five groups of 7 bits, plus one byte for 1.3.
    EXPECT_EQ(encoded("1.3.4294967295").size(), 6u);
}

TEST(OidText, RefusesTextThatIsNoOid)
{
    // 1.40 is refused because 40 * 1 + 40 = 80 is also the byte of 2.0; 4294967296 is one past 32
    // bits.
    for (const char* bad : {"", ".", "1", "1.3.", "1..3", "3.1", "1.40", "1.3.x", "1.3.4294967296", " 1.3", "1.3.-1"}) {
        uint8_t buffer[SNMP_OID_MAX_BYTES];
        EXPECT_EQ(snmp_str2oid(buffer, bad), 0) << bad;
    }
    std::string too_long = "1.3";
    // Starting from two numbers, the loop ends two above the limit.
    for (int i = 0; i < SNMP_OID_MAX_SUBIDS; ++i)
        too_long += ".1";
    uint8_t buffer[SNMP_OID_MAX_BYTES];
    EXPECT_EQ(snmp_str2oid(buffer, too_long.c_str()), 0);
}

TEST(OidText, PrintsDottedTextAndStaysInsideTheBuffer)
{
    snmp_objid id{};
    id.count = 4;
    id.subid[0] = 1;
    id.subid[1] = 3;
    id.subid[2] = 4294967295u;
    id.subid[3] = 0;
    char text[32];
    EXPECT_EQ(snmp_oid2ascii(text, sizeof text, &id), 17);
    EXPECT_STREQ(text, ".1.3.4294967295.0");
    char small[8];
    // The fill leaves no stray zero, so a length of 7 proves that the terminator was written in
    // the last byte.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(snmp_oid2ascii(small, sizeof small, &id), -1);
    EXPECT_EQ(std::strlen(small), 7u);
}

// `end` is the last byte of the buffer, not one past it. It points into this very object, so a
// copied Work would still refer to the original's buffer.
struct Work {
    uint8_t buffer[600];
    uint8_t* end = buffer + sizeof buffer - 1;
    Bytes from(uint8_t* before) const { return Bytes(before + 1, end + 1); }
};

TEST(BackwardEncoders, WriteOneItemEndingAtThePosition)
{
    struct Case {
        long value;
        int tag;
        Bytes bytes;
    };
    // The sign bit decides the length: 128 needs a leading 0x00, since 0x80 alone would read as
    // -128, while -1 fits in 0xff.
    for (const Case& c : {Case{5, 0, {0x02, 0x01, 0x05}}, Case{-1, 0, {0x02, 0x01, 0xff}},
                          Case{128, 0, {0x02, 0x02, 0x00, 0x80}}, Case{300, 0, {0x02, 0x02, 0x01, 0x2c}},
                          Case{200, SNMP_TAG_TICKS, {0x43, 0x02, 0x00, 0xc8}},
                          Case{1, SNMP_TAG_COUNTER, {0x41, 0x01, 0x01}}}) {
        Work w;
        EXPECT_EQ(w.from(snmp_integer(w.end, c.value, c.tag)), c.bytes) << c.value;
    }
    Work w;
    // 0x04 is the octet string tag, which the integer encoder refuses.
    EXPECT_EQ(snmp_integer(w.end, 1, 0x04), nullptr);
    EXPECT_EQ(w.from(snmp_octet_string(w.end, "abc")), (Bytes{0x04, 0x03, 'a', 'b', 'c'}));
    EXPECT_EQ(w.from(snmp_oid(w.end, ".1.3.6.1.2.1.1.5.0")), (Bytes{0x06, 0x08, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00}));
    EXPECT_EQ(snmp_oid(w.end, "1.x"), nullptr);
    // A text longer than 127 bytes gets a long-form length.
    std::string long_text(200, 'z');
    Bytes long_item = w.from(snmp_octet_string(w.end, long_text.c_str()));
    // 200 content bytes follow the tag, 0x81 (one length byte comes next) and 0xc8 = 200.
    ASSERT_EQ(long_item.size(), 203u);
    EXPECT_EQ(Bytes(long_item.begin(), long_item.begin() + 3), (Bytes{0x04, 0x81, 0xc8}));
}

TEST(BackwardEncoders, BuildTrapVarbindsFrontToBack)
{
    // As the daemon builds a filter trap: the text's varbind first, the index's in front.
    Work w;
    uint8_t* p = snmp_octet_string(w.end, "hi");
    p = snmp_oid(p, "1.3.6.1.4.1.1234.10.7.1.1.2.3");
    p = snmp_sequence(p, w.end);
    // The position in front of the finished varbind is the last byte of the next one. Passing
    // w.end to the second snmp_sequence instead would count both varbinds in its length.
    uint8_t* second_end = p;
    p = snmp_integer(p, 3, 0);
    p = snmp_oid(p, "1.3.6.1.4.1.1234.10.7.1.1.1.3");
    p = snmp_sequence(p, second_end);
    const Bytes prefix = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x89, 0x52, 0x0a, 0x07, 0x01, 0x01};
    // 0x12 = 18 is the OID item of 2 + 13 bytes and the integer item of 3; the second varbind's
    // "hi" item has 4, which makes 0x13.
    Bytes expected = {0x30, 0x12, 0x06, 0x0d};
    expected.insert(expected.end(), prefix.begin(), prefix.end());
    expected.insert(expected.end(), {0x01, 0x03, 0x02, 0x01, 0x03, 0x30, 0x13, 0x06, 0x0d});
    expected.insert(expected.end(), prefix.begin(), prefix.end());
    expected.insert(expected.end(), {0x02, 0x03, 0x04, 0x02, 'h', 'i'});
    EXPECT_EQ(w.from(p), expected);
}

} // namespace
