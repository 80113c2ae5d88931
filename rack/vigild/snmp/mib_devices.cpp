// AUX device .10.20, chip-card reader .10.21 and UPS .10.22: read-only
// scalars from the AUX record, the reader block and the UPS data block.
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/mib_object.h"

namespace {

constexpr mib_column ro_int = {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER};
constexpr mib_column ro_text = {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TEXT};

constexpr uint32_t aux_group = 20;
// Position in the array is the scalar number minus one, and the type listed must match what
// aux_get returns for that scalar.
const mib_column aux_scalars[] = {ro_int, ro_text};

constexpr uint32_t chipcard_group = 21;
// These numbers are the scalars' places in the OID, and chipcard_scalars lists its types in the
// same order; a new scalar has to be added to both and to chipcard_get.
enum { CONNECTED = 1, CARD_INSIDE, CARD_KEY, LED, OPENER_LOGIC, OPENER_TIME, GRANTED };
const mib_column chipcard_scalars[] = {ro_int, ro_int, ro_text, ro_int, ro_int, ro_int, ro_int};

constexpr uint32_t ups_group = 22;
// Scalars fall into ranges that ups_get tests in rising order: 1 is the data flag, 2 to 7 are
// texts, 8 to 17 numbers, 18 to 21 constant zeros.
enum { UPS_DATA = 1, UPS_EMPTY_TEXT = 7, UPS_ZERO_FIRST = 18, UPS_SCALARS = 21 };
// One integer, six texts, then fourteen integers; the split must stay in step with the ranges in
// ups_get.
const mib_column ups_scalars[UPS_SCALARS] = {ro_int,  ro_text, ro_text, ro_text, ro_text, ro_text, ro_text,
                                             ro_int,  ro_int,  ro_int,  ro_int,  ro_int,  ro_int,  ro_int,
                                             ro_int,  ro_int,  ro_int,  ro_int,  ro_int,  ro_int,  ro_int};

// Takes the array by reference, so the count follows the initialiser and a pointer won't compile.
template <size_t N>
constexpr int count_of(const mib_column (&)[N]) {
    return (int)N;
}

// The scalar's number, or 0 after the group's console message when the
// object is outside the group.
int scalar_or_report(const snmp_object* object, uint32_t group, int count, const char* message) {
    // A negative result means the object is not in this group, and only that is logged. A wrong
    // scalar number within the group gives 0 silently, so callers see 0 for both cases.
    int n = mib_scalar_of(object, group, (uint32_t)count);
    if (n < 0) {
        log_console("%s", message);
        return 0;
    }
    return n;
}

// The field must be an array, since its sizeof is the limit for reading text that may lack a
// terminator.
#define TEXT_FIELD(result, field) mib_text(result, field, sizeof field)

// UPS scalars 2 to 6: the texts, variables 0, 1, 3, 4 and 2.
int ups_text(snmp_result* result, int n) {
    const ups_status& ups = config_memory->ups;
    switch (n) {
    case 2: return TEXT_FIELD(result, ups.manufacturer);
    case 3: return TEXT_FIELD(result, ups.model_name);
    case 4: return TEXT_FIELD(result, ups.software_version);
    case 5: return TEXT_FIELD(result, ups.identity);
    case 6: return TEXT_FIELD(result, ups.serial_number);
    // Scalar 7 has no field in the record and ends up here.
    default: return mib_text(result, "", 1);
    }
}

// UPS scalars 8 to 17: variables 6 to 10, 5, 13, 14 and 22 (first phase), 46.
int32_t ups_number(int n) {
    const ups_status& ups = config_memory->ups;
    // The three-phase quantities are arrays, of which SNMP shows element 0 only.
    switch (n) {
    case 8: return ups.minutes_remaining;
    case 9: return ups.charge_remaining;
    case 10: return ups.battery_voltage;
    case 11: return ups.battery_current;
    case 12: return ups.battery_temperature;
    case 13: return ups.battery_status;
    case 14: return ups.input_frequency[0];
    case 15: return ups.input_voltage[0];
    case 16: return ups.output_voltage[0];
    case 17: return ups.config_output_voltage;
    default: return 0;
    }
}

}  // namespace

// No set handler is needed in these three groups because their columns are all read-only.
int aux_register() { return mib_register_scalars(aux_group, aux_scalars, count_of(aux_scalars), aux_get, nullptr); }

int chipcard_register() {
    return mib_register_scalars(chipcard_group, chipcard_scalars, count_of(chipcard_scalars), chipcard_get, nullptr);
}

int ups_register() { return mib_register_scalars(ups_group, ups_scalars, UPS_SCALARS, ups_get, nullptr); }

int aux_get(snmp_object* object, snmp_result* result) {
    const aux_device& aux = config_memory->aux;
    switch (scalar_or_report(object, aux_group, count_of(aux_scalars), "No valid aux oid")) {
    case 1: return mib_integer(result, (int32_t)aux.id);
    case 2: return TEXT_FIELD(result, aux.name);
    default: return SNMP_NO_SUCH_NAME;
    }
}

int chipcard_get(snmp_object* object, snmp_result* result) {
    const reader_block& reader = config_memory->reader;
    // Yes/no and choice fields go through mib_enumeration, which adds 1 to the stored value, so a
    // stored 0 reads as 1. The LED colour and opener time are returned unshifted.
    switch (scalar_or_report(object, chipcard_group, count_of(chipcard_scalars), "No valid chipcard oid")) {
    case CONNECTED: return mib_enumeration(result, reader.connected);
    case CARD_INSIDE: return mib_enumeration(result, reader.card_inside);
    // The key itself is never returned: each of its characters is replaced by an asterisk.
    case CARD_KEY: return mib_masked_text(result, reader.card_key, sizeof reader.card_key);
    case LED: return mib_integer(result, reader.led_colour);
    case OPENER_LOGIC: return mib_enumeration(result, reader.opener_logic);
    case OPENER_TIME: return mib_integer(result, reader.opener_time);
    case GRANTED: return mib_enumeration(result, reader.access_granted);
    default: return SNMP_NO_SUCH_NAME;
    }
}

int ups_get(snmp_object* object, snmp_result* result) {
    int n = scalar_or_report(object, ups_group, UPS_SCALARS, "No valid ups oid");
    if (n == 0)
        return SNMP_NO_SUCH_NAME;
    if (n == UPS_DATA)
        return mib_enumeration(result, (int32_t)config_memory->ups.data_flag);
    if (n <= UPS_EMPTY_TEXT)
        return ups_text(result, n);
    // Scalars 18 to 21 exist in the MIB but have no source, so they read 0 without calling
    // ups_number.
    return mib_integer(result, n >= UPS_ZERO_FIRST ? 0 : ups_number(n));
}
