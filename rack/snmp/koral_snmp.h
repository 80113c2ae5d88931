// The SNMP library calls of the rack unit's agent (vigild) and web client (webcgi).
// SNMPv1 only. net-snmp's libnetsnmp does the encoding and decoding behind these
// calls; this header is all a program needs and never pulls in net-snmp.
#ifndef PLATFORM_SNMP_KORAL_SNMP_H
#define PLATFORM_SNMP_KORAL_SNMP_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest encoded OID (content bytes, no tag or length) that the calls accept or write;
// a buffer given to snmp_str2oid must hold this many bytes.
enum { SNMP_OID_MAX_BYTES = 128, SNMP_OID_MAX_SUBIDS = 128 };

// Object access and value types of insert_oid.
enum { SNMP_ACCESS_READ_ONLY = 1, SNMP_ACCESS_READ_WRITE = 2 };
enum { SNMP_TYPE_INTEGER = 1, SNMP_TYPE_TEXT = 2, SNMP_TYPE_TICKS = 4, SNMP_TYPE_OID = 5, SNMP_TYPE_COUNTER = 6 };

// SNMPv1 error statuses returned by set handlers.
enum { SNMP_NO_ERROR = 0, SNMP_TOO_BIG = 1, SNMP_NO_SUCH_NAME = 2, SNMP_BAD_VALUE = 3, SNMP_GEN_ERR = 5 };

// PDU types passed to the community check.
enum { SNMP_PDU_GET = 0, SNMP_PDU_GETNEXT = 1, SNMP_PDU_RESPONSE = 2, SNMP_PDU_SET = 3, SNMP_PDU_TRAP = 4 };

// ---- agent side -------------------------------------------------------------

// What a get handler leaves in its result slot: an INTEGER, a COUNTER, a zero-terminated
// text, or a pointer to the time word (hundredths of a second); an OID-valued object
// (type 5) gives its encoded bytes and their `length`.
struct snmp_result {
    union {
        int32_t integer;
        uint32_t counter;
        const char* text;
        const uint32_t* ticks;
        const uint8_t* oid_bytes;
    };
    int32_t length;
};

struct snmp_object;
// Get handler: 0 with the value in *result; non-zero when the object has no value
// (SNMP_GEN_ERR answers genErr, anything else noSuchName).
typedef int (*snmp_get_handler)(struct snmp_object* object, struct snmp_result* result);
// Set handler: value points to an int32_t (length 4) for integer-typed objects, or to
// `length` text bytes followed by a zero byte the library adds. Returns an SNMPv1
// error status (0, 2, 3 or 5).
typedef int (*snmp_set_handler)(struct snmp_object* object, const void* value, int length);

// One registered object instance. Handlers receive it as their object record: words 0
// and 1 are the OID length and bytes. Word 5 is the set handler, which a program may
// replace in the entry that mib_find_oid returns.
struct snmp_object {
    intptr_t length;
    const uint8_t* oid;
    intptr_t access;
    intptr_t type;
    snmp_get_handler get;
    snmp_set_handler set;
};

// The library's configuration record. The program fills it; the library reads it at
// every request and trap, and keeps new sysContact, sysName and sysLocation texts in
// words 6 to 8 (malloc'd; the old text is freed). Addresses are in network byte order.
struct snmp_config_record {
    intptr_t authentication_traps;   // 0: 1 = send authenticationFailure traps
    const char* description;         // 1: sysDescr
    const uint8_t* object_id;        // 2: sysObjectID, encoded OID
    intptr_t object_id_length;       // 3
    const uint8_t* trap_enterprise;  // 4: enterprise of every trap, encoded OID
    intptr_t trap_enterprise_length; // 5
    char* contact;                   // 6: sysContact
    char* name;                      // 7: sysName
    char* location;                  // 8: sysLocation
    intptr_t text_limit;             // 9: longest sysContact/sysName/sysLocation a set may store
    intptr_t trap_destination_count; // 10: at most 8 are used
    uint32_t* trap_destinations;     // 11: IPv4 addresses, a block of 8
    intptr_t own_address;            // 12: agent address of the traps (IPv4, network order)
    const char* trap_community;      // 13: community of the traps
    intptr_t snmp_access;            // 14: 1 = sets allowed, 0 = read only
};
extern struct snmp_config_record snmp_config;

// The program's start time in seconds since the epoch (sysUpTime and trap time stamps
// count from it). Defined by the program; the library finds it by name and, when the
// program has none, counts from mib2_init.
extern uint32_t starttime;

#ifdef __cplusplus
static_assert(offsetof(snmp_object, set) == 5 * sizeof(void*), "the set handler is word 5");
static_assert(sizeof(snmp_config_record) == 15 * sizeof(void*), "15 words");
static_assert(offsetof(snmp_config_record, contact) == 6 * sizeof(void*) &&
                  offsetof(snmp_config_record, name) == 7 * sizeof(void*) &&
                  offsetof(snmp_config_record, location) == 8 * sizeof(void*) &&
                  offsetof(snmp_config_record, snmp_access) == 14 * sizeof(void*),
              "texts in words 6 to 8, access flag in word 14");
#endif

// Community check: (community text, unused, PDU type) -> 1 to accept.
typedef int (*snmp_community_check)(const char* community, void* unused, int pdu_type);

int mib2_init(void);
int insert_oid(int length, const uint8_t* oid, int access, int type, snmp_get_handler get,
               snmp_set_handler set);
int snmp_str2oid(uint8_t* buffer, const char* dotted);
struct snmp_object* mib_find_oid(int length, const uint8_t* oid);
// Decodes one datagram received on `socket` from `sender`, answers it there.
// Returns 1 when an answer was sent, 0 when the datagram was dropped, -1 when sending failed.
// `flags` is reserved: pass 0.
int snmp_parse_packet(int socket, const uint8_t* datagram, int length, const struct sockaddr_in* sender,
                      snmp_community_check check, int flags);

// Traps go to UDP port 162 of every destination of snmp_config; both return the number of
// destinations the trap was sent to, or -1 when it could not be built.
int snmp_trap_coldstart(void);
int snmp_trap_build(int generic, int specific, const uint8_t* varbinds, int length);

// Backward encoders: each writes one item whose last byte is at `position` and returns
// the position just before its first byte (NULL for an unusable argument). The caller's
// buffer must have room in front of `position`.
enum { SNMP_TAG_INTEGER = 0, SNMP_TAG_COUNTER = 0x41, SNMP_TAG_GAUGE = 0x42, SNMP_TAG_TICKS = 0x43 };
uint8_t* snmp_integer(uint8_t* position, long value, int tag);
uint8_t* snmp_octet_string(uint8_t* position, const char* text);
uint8_t* snmp_oid(uint8_t* position, const char* dotted);
// SEQUENCE header in front of the bytes position + 1 .. end.
uint8_t* snmp_sequence(uint8_t* position, uint8_t* end);

// ---- client side ------------------------------------------------------------

// Value types of bindings.
enum {
    SNMP_VALUE_INTEGER = 1, SNMP_VALUE_STRING = 2, SNMP_VALUE_HEX = 3, SNMP_VALUE_TICKS = 4,
    SNMP_VALUE_OID = 5, SNMP_VALUE_COUNTER = 6, SNMP_VALUE_GAUGE = 7, SNMP_VALUE_NULL = 8,
    SNMP_VALUE_IPADDRESS = 9
};

struct snmp_objid {
    int32_t count;
    uint32_t subid[SNMP_OID_MAX_SUBIDS];
};

struct snmp_string {
    int32_t length;
    uint8_t* data;
};

// A binding. value points to: int32_t (integer), uint32_t (ticks, counter, gauge),
// snmp_string (string, hex), snmp_objid (OID), 4 address bytes (IpAddress), or is NULL.
// An answer value of another type reads as type 0 with no value.
struct snmp_varbind {
    struct snmp_varbind* next;
    struct snmp_objid* oid;
    int32_t type;
    void* value;
};

struct snmp_answer {
    struct snmp_varbind* bindings;
    int32_t error_status;
    int32_t error_index;
};

struct snmp_client;

struct snmp_client* snmp_session_open(const char* read_community, const char* write_community,
                                      const struct sockaddr_in* agent);
// value: int32_t*, uint32_t*, snmp_string*, snmp_objid* or 4 address bytes by type;
// NULL (and type 8) for gets. The library copies it.
struct snmp_varbind* snmp_varbind_make(const char* dotted, const void* value, int type);
// Sends the bindings (linked through `next`; the request takes them over and frees them)
// as a get (0), getnext (1) or set (3, with the write community) and waits a bounded time.
struct snmp_answer* snmp_request(struct snmp_client* session, struct snmp_varbind* bindings, int operation);
int snmp_pdu_free(struct snmp_answer* answer);
int snmp_session_free(struct snmp_client* session);
// Dotted text with a leading dot; returns its length, or -1 when it does not fit (the
// buffer then holds a cut, terminated text).
int snmp_oid2ascii(char* buffer, size_t size, const struct snmp_objid* oid);

#ifdef __cplusplus
}
#endif

#endif
