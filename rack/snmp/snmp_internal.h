// Shared inside the layer only: net-snmp's headers define bare macros (READ, WRITE,
// FREE, ...) and must never reach the programs that use koral_snmp.h.
#ifndef PLATFORM_SNMP_SNMP_INTERNAL_H
#define PLATFORM_SNMP_SNMP_INTERNAL_H

#include "rack/snmp/koral_snmp.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include <cstdint>
#include <vector>

namespace koral_snmp {

using Oid = std::vector<oid>;

// Sets net-snmp up once: no configuration files, no persistent state, no MIB files.
void ensure_library_ready();

// Dotted text ("1.3.6" or ".1.3.6") to sub-identifiers; false for anything else.
bool parse_dotted(const char* text, Oid& out);
// Encoded OID content bytes <-> sub-identifiers, through net-snmp's BER routines.
bool decode_oid_bytes(const uint8_t* bytes, size_t length, Oid& out);
// Writes the content bytes into `buffer` (room for SNMP_OID_MAX_BYTES); returns their count or 0.
size_t encode_oid_bytes(const Oid& id, uint8_t* buffer);

// A growing buffer that net-snmp's reverse builders fill from the end.
struct ReverseBuffer {
    u_char* data = nullptr;
    size_t size = 0;
    size_t used = 0;
    explicit ReverseBuffer(size_t initial = 512);
    ~ReverseBuffer();
    ReverseBuffer(const ReverseBuffer&) = delete;
    ReverseBuffer& operator=(const ReverseBuffer&) = delete;
    const u_char* begin() const { return data + size - used; }
    bool prepend(const uint8_t* bytes, size_t length);
};

// An SNMPv1 message around a PDU the caller has already written into `buffer`
// (everything after the PDU tag): adds the PDU header, community, version, SEQUENCE.
bool wrap_message(ReverseBuffer& buffer, size_t pdu_body_start, u_char pdu_tag, const uint8_t* community,
                  size_t community_length);

// The object table, ordered by OID: the library's MIB-II beside the program's objects.
struct MibEntry {
    snmp_object object; // first: handlers receive &object
    Oid id;
    uint8_t bytes[SNMP_OID_MAX_BYTES];
};
MibEntry* mib_lookup(const Oid& id);
// The first object after `id` in OID order, or nullptr past the last one.
MibEntry* mib_successor(const Oid& id);
bool mib_insert(const uint8_t* bytes, size_t length, int access, int type, snmp_get_handler get,
                snmp_set_handler set);

// Ticks since the program's start time.
uint32_t uptime_ticks();

// Agent-side counters for the snmp group of MIB-II.
struct AgentCounters {
    uint32_t in_packets, out_packets, bad_versions, bad_community_names, bad_community_uses,
        parse_errors, out_traps;
};
extern AgentCounters counters;

// Sends an authenticationFailure trap when word 0 of snmp_config asks for it (rate limited).
void authentication_failure();

} // namespace koral_snmp

#endif
