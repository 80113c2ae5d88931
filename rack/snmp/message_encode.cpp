// Reverse-built SNMPv1 messages and the backward encoders programs use for trap varbinds.
#include "rack/snmp/snmp_internal.h"

#include <cstdlib>
#include <cstring>

namespace koral_snmp {

// Builds encoded items from the last byte to the first, so that a header is written once the
// length of its content is known. ReverseBuffer keeps its content at the end of a malloc'd block
// that net-snmp's encoders can enlarge, and used counts the bytes filled. The exported encoders
// build one item there, then copy it in front of the caller's position; the pointer they return is
// the position for the next item.
ReverseBuffer::ReverseBuffer(size_t initial) : data(static_cast<u_char*>(std::malloc(initial))), size(data ? initial : 0) {}

ReverseBuffer::~ReverseBuffer() { std::free(data); }

bool ReverseBuffer::prepend(const uint8_t* bytes, size_t length)
{
    // asn_realloc moves the old content to the end of the larger block, so offsets counted from
    // the end stay right.
    while (size - used < length) {
        if (asn_realloc(&data, &size) == 0)
            return false;
    }
    used += length;
    // With size 16, used 3 and two new bytes, used becomes 5 and they land at offset 11, just
    // before the old content at 13.
    std::memcpy(data + size - used, bytes, length);
    return true;
}

bool wrap_message(ReverseBuffer& b, size_t pdu_body_start, u_char pdu_tag, const uint8_t* community,
                  size_t community_length)
{
    long version = SNMP_VERSION_1;
    // Written in reverse of the reading order: PDU header, community, version, outer sequence.
    // pdu_body_start is the value of used before the body was added, so the difference is the
    // body's length.
    return asn_realloc_rbuild_sequence(&b.data, &b.size, &b.used, 1, pdu_tag, b.used - pdu_body_start) &&
           asn_realloc_rbuild_string(&b.data, &b.size, &b.used, 1, ASN_OCTET_STR, community, community_length) &&
           asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, ASN_INTEGER, &version, sizeof version) &&
           asn_realloc_rbuild_sequence(&b.data, &b.size, &b.used, 1, ASN_SEQUENCE | ASN_CONSTRUCTOR, b.used);
}

// The item built in `b` goes in front of position + 1.
static uint8_t* place(uint8_t* position, const ReverseBuffer& b)
{
    // For a 3-byte item and a position at offset 99, the item fills 97 to 99 and 96 is returned.
    uint8_t* first = position + 1 - b.used;
    std::memmove(first, b.begin(), b.used);
    return first - 1;
}

} // namespace koral_snmp

using namespace koral_snmp;

extern "C" uint8_t* snmp_integer(uint8_t* position, long value, int tag)
{
    if (position == nullptr)
        return nullptr;
    ReverseBuffer b(16);
    int built = 0;
    if (tag == SNMP_TAG_INTEGER) {
        built = asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, ASN_INTEGER, &value, sizeof value);
    } else if (tag == SNMP_TAG_COUNTER || tag == SNMP_TAG_GAUGE || tag == SNMP_TAG_TICKS) {
        // Cut to 32 bits before encoding: -1 goes out as 4294967295.
        u_long unsigned_value = static_cast<uint32_t>(value);
        built = asn_realloc_rbuild_unsigned_int(&b.data, &b.size, &b.used, 1, static_cast<u_char>(tag),
                                                &unsigned_value, sizeof unsigned_value);
    }
    return built ? place(position, b) : nullptr;
}

extern "C" uint8_t* snmp_octet_string(uint8_t* position, const char* text)
{
    if (position == nullptr || text == nullptr)
        return nullptr;
    ReverseBuffer b(std::strlen(text) + 16);
    if (!asn_realloc_rbuild_string(&b.data, &b.size, &b.used, 1, ASN_OCTET_STR,
                                   reinterpret_cast<const u_char*>(text), std::strlen(text)))
        return nullptr;
    return place(position, b);
}

extern "C" uint8_t* snmp_oid(uint8_t* position, const char* dotted)
{
    Oid id;
    if (position == nullptr || !parse_dotted(dotted, id))
        return nullptr;
    ReverseBuffer b(SNMP_OID_MAX_BYTES + 8);
    if (!asn_realloc_rbuild_objid(&b.data, &b.size, &b.used, 1, ASN_OBJECT_ID, id.data(), id.size()))
        return nullptr;
    return place(position, b);
}

extern "C" uint8_t* snmp_sequence(uint8_t* position, uint8_t* end)
{
    if (position == nullptr || end == nullptr || end < position)
        return nullptr;
    ReverseBuffer b(16);
    // position is the byte before the content, so the difference is the content's length: 99 - 96
    // = 3. Equal pointers give an empty sequence.
    if (!asn_realloc_rbuild_sequence(&b.data, &b.size, &b.used, 1, ASN_SEQUENCE | ASN_CONSTRUCTOR,
                                     static_cast<size_t>(end - position)))
        return nullptr;
    return place(position, b);
}
