// OIDs as dotted text and as encoded content bytes.
#include "rack/snmp/snmp_internal.h"

#include <cstdio>
#include <cstring>

namespace koral_snmp {

// Converts OIDs between dotted text, sub-identifier vectors and BER content bytes. Text is parsed
// by hand, while the byte forms go through net-snmp, which works on whole tagged values, so
// headers are added or stripped around the content. snmp_str2oid chains parse_dotted and
// encode_oid_bytes; snmp_oid2ascii prints sub-identifiers directly. A false result from a parser
// may leave `out` partly filled.
bool parse_dotted(const char* text, Oid& out)
{
    out.clear();
    if (text == nullptr)
        return false;
    const char* p = text;
    if (*p == '.')
        ++p;
    while (*p != '\0') {
        // Each round must begin with a digit, which refuses "1..3", signs and blanks.
        if (*p < '0' || *p > '9' || out.size() == SNMP_OID_MAX_SUBIDS)
            return false;
        uint64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            // Checked after each digit, so the 64-bit value cannot overflow: 4294967295 passes,
            // 4294967296 is refused.
            if (value > 0xFFFFFFFFu)
                return false;
            ++p;
        }
        out.push_back(static_cast<oid>(value));
        if (*p == '.') {
            ++p;
            // A trailing dot, as in "1.3.", is refused.
            if (*p == '\0')
                return false;
        } else if (*p != '\0') {
            return false;
        }
    }
    // BER packs the first two arcs into one sub-identifier: 0-2, then below 40 unless the first is 2.
    return out.size() >= 2 && out[0] <= 2 && (out[0] == 2 || out[1] < 40);
}

bool decode_oid_bytes(const uint8_t* bytes, size_t length, Oid& out)
{
    out.clear();
    if (bytes == nullptr || length == 0 || length > SNMP_OID_MAX_BYTES)
        return false;
    // net-snmp parses whole TLVs: give the content a header of its own.
    u_char tlv[SNMP_OID_MAX_BYTES + 8];
    size_t room = sizeof tlv;
    u_char* content = asn_build_header(tlv, &room, ASN_OBJECT_ID, length);
    if (content == nullptr)
        return false;
    std::memcpy(content, bytes, length);
    // The header's size depends on the content length, so it is measured from the returned
    // pointer.
    size_t tlv_length = static_cast<size_t>(content - tlv) + length;
    u_char type = 0;
    oid ids[SNMP_OID_MAX_SUBIDS];
    // Goes in as the capacity of `ids` and comes back as the number of sub-identifiers parsed.
    size_t count = SNMP_OID_MAX_SUBIDS;
    if (asn_parse_objid(tlv, &tlv_length, &type, ids, &count) == nullptr)
        return false;
    out.assign(ids, ids + count);
    return true;
}

size_t encode_oid_bytes(const Oid& id, uint8_t* buffer)
{
    if (id.size() < 2 || id.size() > SNMP_OID_MAX_SUBIDS)
        return 0;
    // A 32-bit sub-identifier takes at most 5 bytes at 7 bits each; the extra 8 hold the header.
    u_char tlv[SNMP_OID_MAX_SUBIDS * 5 + 8];
    size_t room = sizeof tlv;
    if (asn_build_objid(tlv, &room, ASN_OBJECT_ID, const_cast<oid*>(id.data()), id.size()) == nullptr)
        return 0;
    // The builder lowers `room` by what it wrote, so the difference is the size of the whole
    // value.
    size_t tlv_length = sizeof tlv - room;
    u_char type = 0;
    size_t rest = tlv_length;
    u_char* content = asn_parse_header(tlv, &rest, &type);
    if (content == nullptr)
        return 0;
    size_t length = tlv_length - static_cast<size_t>(content - tlv);
    // Tested before the copy, as `buffer` has room for SNMP_OID_MAX_BYTES only.
    if (length == 0 || length > SNMP_OID_MAX_BYTES)
        return 0;
    std::memcpy(buffer, content, length);
    return length;
}

} // namespace koral_snmp

using namespace koral_snmp;

extern "C" int snmp_str2oid(uint8_t* buffer, const char* dotted)
{
    Oid id;
    if (buffer == nullptr || !parse_dotted(dotted, id))
        return 0;
    return static_cast<int>(encode_oid_bytes(id, buffer));
}

// Writes a dot before every number and returns the text length, or -1. A count of 0 yields an
// empty text and 0.
extern "C" int snmp_oid2ascii(char* buffer, size_t size, const snmp_objid* id)
{
    if (buffer == nullptr || size == 0)
        return -1;
    buffer[0] = '\0';
    if (id == nullptr || id->count < 0 || id->count > SNMP_OID_MAX_SUBIDS)
        return -1;
    size_t used = 0;
    for (int32_t i = 0; i < id->count; ++i) {
        int n = std::snprintf(buffer + used, size - used, ".%u", static_cast<unsigned>(id->subid[i]));
        // snprintf returns the length it wanted without the terminator, so equality is already too
        // long: ".1" needs 3 bytes, and with 2 left n is 2.
        if (n < 0 || static_cast<size_t>(n) >= size - used)
            return -1;
        used += static_cast<size_t>(n);
    }
    return static_cast<int>(used);
}
