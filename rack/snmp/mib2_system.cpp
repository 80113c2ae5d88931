// The library's own MIB-II objects: the system group and the snmp group's counters,
// served from snmp_config, the program's start time and the agent's counters.
#include "rack/snmp/snmp_internal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

// Holds the definitions behind the system and snmp groups and registers them with the object
// table. mib2_init walks own_objects, encodes each dotted name and inserts it with its handlers;
// after that the objects are reached through the table like the program's own. Get handlers fill
// an snmp_result from snmp_config, the clock or counters, and return 0. Set handlers replace a
// text in snmp_config, so a later get sees the new text at once.
struct snmp_config_record snmp_config;

// The program defines `starttime` (C linkage). A weak reference lets the library link
// without one: its address is then null and uptime counts from mib2_init.
extern "C" uint32_t starttime __attribute__((weak));

namespace koral_snmp {

// Static storage starts every counter at zero; get_counter reads the fields by member pointer.
AgentCounters counters;

// Whole seconds, stored by mib2_init, used when `starttime` is absent or zero.
static time_t fallback_start;

// Counts hundredths of a second since the start time. With 5 s and 250,000,000 ns elapsed it gives
// 5 * 100 + 25 = 525.
uint32_t uptime_ticks()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t start = (&starttime != nullptr && starttime != 0) ? static_cast<time_t>(starttime) : fallback_start;
    // The wall clock can be set back before the start time; without this test the negative
    // difference would turn into a huge unsigned number.
    if (now.tv_sec < start)
        return 0;
    uint64_t ticks = static_cast<uint64_t>(now.tv_sec - start) * 100 + static_cast<uint64_t>(now.tv_nsec) / 10000000;
    // The cast keeps the low 32 bits, so the count wraps to 0 after 2^32 ticks, about 497 days.
    return static_cast<uint32_t>(ticks);
}

// Longest text DisplayString allows; word 9 of snmp_config may lower it.
constexpr size_t display_string_max = 255;

// Words of snmp_config may be null when the program leaves them unset; such a text is served as an
// empty string.
static const char* or_empty(const char* text) { return text ? text : ""; }

static int get_description(snmp_object*, snmp_result* r) { r->text = or_empty(snmp_config.description); return 0; }
static int get_contact(snmp_object*, snmp_result* r) { r->text = or_empty(snmp_config.contact); return 0; }
static int get_name(snmp_object*, snmp_result* r) { r->text = or_empty(snmp_config.name); return 0; }
static int get_location(snmp_object*, snmp_result* r) { r->text = or_empty(snmp_config.location); return 0; }

// Both branches hand out pointers to existing bytes, not a copy, so the program's object_id array
// must stay alive while requests are served.
static int get_object_id(snmp_object*, snmp_result* r)
{
    static const uint8_t unknown[] = {0x00}; // 0.0: no identifier configured
    if (snmp_config.object_id != nullptr && snmp_config.object_id_length > 0) {
        r->oid_bytes = snmp_config.object_id;
        r->length = static_cast<int32_t>(snmp_config.object_id_length);
    } else {
        r->oid_bytes = unknown;
        r->length = sizeof unknown;
    }
    return 0;
}

static int get_uptime(snmp_object*, snmp_result* r)
{
    // The result carries a pointer, so the value needs storage that outlives this call. The next
    // call overwrites it.
    static uint32_t ticks;
    ticks = uptime_ticks();
    r->ticks = &ticks;
    return 0;
}

static int get_services(snmp_object*, snmp_result* r)
{
    r->integer = 72; // applications (64) and end-to-end (8)
    return 0;
}

// Replaces one of words 6 to 8 with a fresh copy of the new text.
static int set_text(char*& word, const void* value, int length)
{
    // The configured limit can only tighten the bound: 64 gives 64, while 0, a negative number or
    // 300 leaves 255.
    size_t limit = display_string_max;
    if (snmp_config.text_limit > 0 && static_cast<size_t>(snmp_config.text_limit) < limit)
        limit = static_cast<size_t>(snmp_config.text_limit);
    // A zero byte is refused because the get handlers serve the word as a C string, which would
    // end there. The length is tested for a negative value before the casts to size_t.
    if (length < 0 || static_cast<size_t>(length) > limit || std::memchr(value, 0, static_cast<size_t>(length)))
        return SNMP_BAD_VALUE;
    // The copy is made before the old text is freed, so a failed allocation leaves the word as it
    // was.
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr)
        return SNMP_GEN_ERR;
    std::memcpy(copy, value, static_cast<size_t>(length));
    copy[length] = '\0';
    // The word must be null or come from malloc, since it is freed here; a string literal in words
    // 6 to 8 would break the first set.
    std::free(word);
    word = copy;
    return SNMP_NO_ERROR;
}

static int set_contact(snmp_object*, const void* v, int n) { return set_text(snmp_config.contact, v, n); }
static int set_name(snmp_object*, const void* v, int n) { return set_text(snmp_config.name, v, n); }
static int set_location(snmp_object*, const void* v, int n) { return set_text(snmp_config.location, v, n); }

// Each counter field gets its own instantiation, because a handler is a plain function and the
// table needs one per object.
template <uint32_t AgentCounters::*field>
static int get_counter(snmp_object*, snmp_result* r)
{
    r->counter = counters.*field;
    return 0;
}

static int get_authentication_traps(snmp_object*, snmp_result* r)
{
    // Any configured value other than 1 reads as disabled.
    r->integer = snmp_config.authentication_traps == 1 ? 1 : 2; // enabled(1), disabled(2)
    return 0;
}

struct OwnObject {
    const char* dotted;
    int access;
    int type;
    snmp_get_handler get;
    snmp_set_handler set;
};

// Each name ends in .0, the instance of a scalar object. Row order here is free, as the table
// sorts by OID. Rows marked read-write carry a set handler, the others nullptr.
static const OwnObject own_objects[] = {
    {"1.3.6.1.2.1.1.1.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TEXT, get_description, nullptr},
    {"1.3.6.1.2.1.1.2.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_OID, get_object_id, nullptr},
    {"1.3.6.1.2.1.1.3.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TICKS, get_uptime, nullptr},
    {"1.3.6.1.2.1.1.4.0", SNMP_ACCESS_READ_WRITE, SNMP_TYPE_TEXT, get_contact, set_contact},
    {"1.3.6.1.2.1.1.5.0", SNMP_ACCESS_READ_WRITE, SNMP_TYPE_TEXT, get_name, set_name},
    {"1.3.6.1.2.1.1.6.0", SNMP_ACCESS_READ_WRITE, SNMP_TYPE_TEXT, get_location, set_location},
    {"1.3.6.1.2.1.1.7.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER, get_services, nullptr},
    {"1.3.6.1.2.1.11.1.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_counter<&AgentCounters::in_packets>, nullptr},
    {"1.3.6.1.2.1.11.2.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_counter<&AgentCounters::out_packets>, nullptr},
    {"1.3.6.1.2.1.11.3.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_counter<&AgentCounters::bad_versions>, nullptr},
    {"1.3.6.1.2.1.11.4.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_counter<&AgentCounters::bad_community_names>, nullptr},
    {"1.3.6.1.2.1.11.5.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_counter<&AgentCounters::bad_community_uses>, nullptr},
    {"1.3.6.1.2.1.11.6.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_counter<&AgentCounters::parse_errors>, nullptr},
    {"1.3.6.1.2.1.11.29.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_counter<&AgentCounters::out_traps>, nullptr},
    {"1.3.6.1.2.1.11.30.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER, get_authentication_traps, nullptr},
};

} // namespace koral_snmp

using namespace koral_snmp;

// Returns 0 on success and on any call after that, -1 if a name cannot be encoded or inserted. An
// OID already registered by the program makes the insert fail, so these names must still be free.
extern "C" int mib2_init(void)
{
    static bool done = false;
    if (done)
        return 0;
    ensure_library_ready();
    fallback_start = time(nullptr);
    for (const OwnObject& own : own_objects) {
        uint8_t bytes[SNMP_OID_MAX_BYTES];
        int length = snmp_str2oid(bytes, own.dotted);
        if (length <= 0 || !mib_insert(bytes, static_cast<size_t>(length), own.access, own.type, own.get, own.set))
            return -1;
    }
    // Set only once all rows are in, so a failed run is not reported as done.
    done = true;
    return 0;
}
