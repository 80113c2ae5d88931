/*
 * Connects the SNMP library to the daemon's shared configuration. At start the configuration is
 * copied into snmp_config, and requests are then judged by the community stored for their PDU
 * type. Sets of the three system texts pass through handlers placed in front of the library's own:
 * the library stores the text, the configuration area receives a copy under its lock, and a SIGHUP
 * tells the daemon. replace_system_callbacks must have run before such a set can succeed, because
 * it saves the library handlers they call.
 */
#include "rack/vigild/snmp/snmp_agent.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/vigild_signal.h"
#include "rack/vigild/snmp/mib_object.h"

namespace {

const char* const version_file = "/.version-ztk";
const char* const default_description = "ZetrakSystem";
constexpr int description_size = 32;
constexpr int system_text_limit = 64;
constexpr size_t destination_block_size = 32;
constexpr int config_lock_attempts = 5;

// These buffers are static because snmp_config keeps pointers to them after snmp_agent_init
// returns.
uint8_t object_id[SNMP_OID_MAX_BYTES];
uint8_t trap_enterprise[SNMP_OID_MAX_BYTES];
char description[description_size];

// The dotted text needs at most 12 + 10 + 3 characters and a zero, so 64 bytes are ample. A length
// of 0 means it could not be built.
int encode_subtree(uint8_t* buffer) {
    char dotted[64];
    return enterprise_dotted(dotted, sizeof dotted, "") ? snmp_str2oid(buffer, dotted) : 0;
}

// Frees `word` and puts a fresh copy of the (at most 64-character) field in it.
bool replace_text(char*& word, const char* field, const char* failure) {
    // The old text is released first, so `word` must be null or come from malloc. After a failure
    // it is null, which a later call can free again.
    free(word);
    word = strndup(field, system_text_limit);
    if (word == nullptr) {
        log_console("%s", failure);
        return false;
    }
    return true;
}

// A community of sysconfig's 33-byte field against the request's, as whole texts.
bool same_community(const char* configured, const char* community) {
    // The bound keeps the scan inside a field that has no terminating zero.
    size_t length = strnlen(configured, COMMUNITY_LEN + 1);
    // An empty configured community matches nothing, not even an empty request. Equal lengths are
    // required before the bytes are compared, so a mere prefix fails.
    return length > 0 && strlen(community) == length && memcmp(configured, community, length) == 0;
}

// The kept library set handlers of sysContact, sysName and sysLocation.
enum system_text { CONTACT, NAME, LOCATION, SYSTEM_TEXTS };
// Null until replace_system_callbacks has saved a handler, and indexed by system_text.
snmp_set_handler library_set[SYSTEM_TEXTS];

struct system_object {
    const char* dotted;
    snmp_set_handler handler;
    const char* failure;
};
// The order must follow system_text, since the same index selects the saved handler, the library
// word and the configuration field.
const system_object system_objects[SYSTEM_TEXTS] = {
    {"1.3.6.1.2.1.1.4.0", sys_contact_set, "failed to replace contact callback"},
    {"1.3.6.1.2.1.1.5.0", sys_name_set, "failed to replace name callback"},
    {"1.3.6.1.2.1.1.6.0", sys_location_set, "failed to replace location callback"},
};

char* system_field(system_text which) {
    switch (which) {
    case CONTACT: return config_memory->contact;
    case NAME: return config_memory->name;
    default: return config_memory->location;
    }
}

char* system_word(system_text which) {
    switch (which) {
    case CONTACT: return snmp_config.contact;
    case NAME: return snmp_config.name;
    default: return snmp_config.location;
    }
}

// The library keeps the new text in its word; the configuration gets a copy
// under the lock, and the daemon's SIGHUP pass takes it from there.
int set_system_text(system_text which, snmp_object* object, const void* value, int length) {
    // Without a saved library handler there is nothing to pass the text to, so the set fails
    // before touching anything.
    if (library_set[which] == nullptr)
        return SNMP_GEN_ERR;
    // The text becomes a line of the configuration file.
    if (value == nullptr || length < 0 || !mib_printable(value, length))
        return SNMP_BAD_VALUE;
    // Taken before the library handler runs, so that a busy area leaves the library's text and the
    // configuration both unchanged.
    if (lock_get(config_memory, config_lock_attempts) != 1)
        return SNMP_GEN_ERR;
    int status = library_set[which](object, value, length);
    if (status == SNMP_NO_ERROR) {
        const char* text = system_word(which);
        char* field = system_field(which);
        // Copies the library's word, not the request's value, so the two stay in step up to
        // SYSTEM_TEXT_LEN characters. A null word yields an empty field.
        size_t copied = text ? strnlen(text, SYSTEM_TEXT_LEN) : 0;
        memcpy(field, text ? text : "", copied);
        field[copied] = '\0';
    }
    // The release is needed even when the library refused the text; its status is passed through
    // unless the lock was lost.
    status = mib_release_lock(config_memory, false, status);
    // The signal follows the release, when the new text is already in the area. If sending fails
    // the answer is genErr, but the text stays changed.
    if (status == SNMP_NO_ERROR && signal_vigild((uint32_t)getpid(), SIGHUP) != 0)
        return SNMP_GEN_ERR;
    return status;
}

}  // namespace

int snmp_agent_init() {
    const sysconfig* config = config_memory;
    // Any stored value other than 1 turns the traps off.
    snmp_config.authentication_traps = config->auth_traps == 1 ? 1 : 0;
    snmp_config.object_id_length = encode_subtree(object_id);
    snmp_config.object_id = object_id;
    snmp_config.trap_enterprise_length = encode_subtree(trap_enterprise);
    snmp_config.trap_enterprise = trap_enterprise;
    if (read_file_string(version_file, description, sizeof description) != 0) {
        strncpy(description, default_description, sizeof description - 1);
        description[sizeof description - 1] = '\0';
    }
    snmp_config.description = description;
    snmp_config.text_limit = system_text_limit;
    snmp_config.trap_community = config->trap_community;
    snmp_config.snmp_access = config->snmp_access;
    int32_t count = config->trap_destination_count;
    // Another program may have written any count, so it is clamped: -3 becomes 0 and anything
    // above the maximum becomes the maximum.
    snmp_config.trap_destination_count = count < 0 ? 0 : count > MAX_TRAP_DESTINATIONS ? MAX_TRAP_DESTINATIONS : count;
    // Releases the list of an earlier call, so the record can be filled again.
    free(snmp_config.trap_destinations);
    snmp_config.trap_destinations = static_cast<uint32_t*>(malloc(destination_block_size));
    if (snmp_config.trap_destinations == nullptr) {
        // With no list the count must be 0, or a reader of the record would follow a null pointer.
        snmp_config.trap_destination_count = 0;
        log_console("Can't alloc trap memory\n");
        return -1;
    }
    // The whole 32-byte block, eight addresses of four bytes, is copied whatever the count says.
    memcpy(snmp_config.trap_destinations, config->trap_destinations, destination_block_size);
    uint32_t own_address = 0;
    // Takes the four address bytes in their stored order, with no conversion and no demand on the
    // field's alignment.
    memcpy(&own_address, config->ip_address, sizeof own_address);
    snmp_config.own_address = own_address;
    if (!replace_text(snmp_config.contact, config->contact, "Can't alloc sysContact\n") ||
        !replace_text(snmp_config.name, config->name, "Can't alloc sysName\n") ||
        !replace_text(snmp_config.location, config->location, "Can't alloc sysLocation\n"))
        return -1;
    return 0;
}

int check_community(const char* community, void*, int pdu_type) {
    if (community == nullptr || config_memory == nullptr)
        return 0;
    // PDU types other than get, getnext and set are refused.
    switch (pdu_type) {
    case SNMP_PDU_GET:
    case SNMP_PDU_GETNEXT: return same_community(config_memory->read_community, community) ? 1 : 0;
    case SNMP_PDU_SET: return same_community(config_memory->write_community, community) ? 1 : 0;
    default: return 0;
    }
}

int replace_system_callbacks() {
    for (int which = 0; which < SYSTEM_TEXTS; which++) {
        const system_object& own = system_objects[which];
        uint8_t oid[SNMP_OID_MAX_BYTES];
        int length = snmp_str2oid(oid, own.dotted);
        // The lookup is skipped when the OID could not be encoded; that case shares the failure
        // message below.
        snmp_object* entry = length > 0 ? mib_find_oid(length, oid) : nullptr;
        // An entry without a set handler counts as a failure, as there would be nothing to keep.
        // Texts handled earlier in the loop keep their replaced handlers.
        if (entry == nullptr || entry->set == nullptr) {
            log_console("%s", own.failure);
            return 0;
        }
        // Replacing twice must not put our own handler in as the kept one.
        if (entry->set != own.handler)
            library_set[which] = entry->set;
        entry->set = own.handler;
    }
    return 1;
}

// The handler signature does not say which text is meant, so each object has its own small
// function that names it.
int sys_contact_set(snmp_object* object, const void* value, int length) {
    return set_system_text(CONTACT, object, value, length);
}

int sys_name_set(snmp_object* object, const void* value, int length) {
    return set_system_text(NAME, object, value, length);
}

int sys_location_set(snmp_object* object, const void* value, int length) {
    return set_system_text(LOCATION, object, value, length);
}
