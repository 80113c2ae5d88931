/*
 * Describes parts of sysconfig as byte ranges, so that menus can compare and copy single settings
 * without knowing their types. The list functions build these ranges from the struct's layout, and
 * field_differs and copy_field apply one range to two sysconfig blocks. Data that must stay
 * consistent, such as a count and its list, forms a single range. Because the ranges come from
 * offsetof and sizeof, they follow a change of the struct when the code is rebuilt.
 */
#include "rack/console/config_fields.h"

#include <string.h>

namespace {

#define WHOLE_FIELD(member) config_field{offsetof(sysconfig, member), sizeof(sysconfig::member)}
// Adds the array's start, the records before the index and the member's place in its record. With
// 40-byte records and a member at 8, index 2 gives the array's offset + 80 + 8.
#define ARRAY_FIELD(array, index, record, member)                                      \
    config_field {                                                                       \
        offsetof(sysconfig, array) + (size_t)(index) * sizeof(record) + offsetof(record, member), \
            sizeof(record::member)                                                       \
    }

// A destination list and the count before it, as one field.
template <size_t count_offset, size_t list_offset, size_t list_size>
config_field counted_list() {
    // One range can cover both only if no gap lies between them, so a layout change that separates
    // them stops the build. For eight addresses of four bytes the field is 4 + 32 = 36 bytes.
    static_assert(count_offset + sizeof(int32_t) == list_offset, "count right before its list");
    return {count_offset, sizeof(int32_t) + list_size};
}

}  // namespace

std::vector<config_field> network_fields() {
    return {
        WHOLE_FIELD(ip_address),
        WHOLE_FIELD(broadcast_address),
        WHOLE_FIELD(netmask),
        WHOLE_FIELD(gateway),
        WHOLE_FIELD(bootp),
        WHOLE_FIELD(name),
        WHOLE_FIELD(contact),
        WHOLE_FIELD(location),
        WHOLE_FIELD(read_community),
        WHOLE_FIELD(write_community),
        WHOLE_FIELD(trap_community),
        WHOLE_FIELD(snmp_access),
        WHOLE_FIELD(auth_traps),
        counted_list<offsetof(sysconfig, trap_destination_count), offsetof(sysconfig, trap_destinations),
                     sizeof(sysconfig::trap_destinations)>(),
        counted_list<offsetof(sysconfig, log_destination_count), offsetof(sysconfig, log_destinations),
                     sizeof(sysconfig::log_destinations)>(),
        WHOLE_FIELD(message_log),
    };
}

// Covers only what the I/O menus set. Measured values stay out, so copying these fields does not
// carry old readings along.
std::vector<config_field> io_fields() {
    std::vector<config_field> fields;
    for (int i = 0; i < OUTPUT_COUNT; i++) {
        fields.push_back(ARRAY_FIELD(outputs, i, output_record, description));
        // The filter assignment, effect and logic: the output's settings.
        size_t settings = offsetof(sysconfig, outputs) + (size_t)i * sizeof(output_record) +
                          offsetof(output_record, filter);
        // Runs from filter to the end of the record, padding included. A member added after filter
        // in output_record therefore joins this field without a change here.
        fields.push_back({settings, sizeof(output_record) - offsetof(output_record, filter)});
    }
    for (int i = 0; i < INPUT_COUNT; i++)
        fields.push_back(ARRAY_FIELD(inputs, i, input_record, description));
    for (int i = 0; i < MAINS_CHANNELS; i++)
        fields.push_back(ARRAY_FIELD(mains, i, mains_record, description));
    for (int i = 0; i < TEMPERATURE_COUNT; i++)
        fields.push_back(ARRAY_FIELD(temperatures, i, sensor_record, description));
    for (int i = 0; i < HUMIDITY_COUNT; i++)
        fields.push_back(ARRAY_FIELD(humidities, i, sensor_record, description));
    fields.push_back(WHOLE_FIELD(calibration));
    // Only the requested id is listed; the current id beside it in the same record is left alone.
    fields.push_back({offsetof(sysconfig, aux) + offsetof(aux_device, requested_id), sizeof(aux_device::requested_id)});
    // Logic and open time are separate fields. The reader's grant_time is not listed, as
    // request_door_open writes it straight to the shared area.
    fields.push_back({offsetof(sysconfig, reader) + offsetof(reader_block, opener_logic),
                      sizeof(reader_block::opener_logic)});
    fields.push_back({offsetof(sysconfig, reader) + offsetof(reader_block, opener_time),
                      sizeof(reader_block::opener_time)});
    return fields;
}

// The index is not checked and must be from 0 to FILTER_COUNT - 1. Members that are arrays, such
// as temperature_effect, count as one field for all their channels.
std::vector<config_field> filter_fields(int filter) {
// Relies on the parameter's name, filter, and is undefined again after the list.
#define FILTER_FIELD(member) ARRAY_FIELD(filters, filter, filter_entry, member)
    return {
        FILTER_FIELD(description),        FILTER_FIELD(effect),
        FILTER_FIELD(trap),               FILTER_FIELD(led),
        FILTER_FIELD(buzzer),             FILTER_FIELD(priority),
        FILTER_FIELD(input_effect),       FILTER_FIELD(temperature_effect),
        FILTER_FIELD(temperature_thres_a), FILTER_FIELD(temperature_thres_b),
        FILTER_FIELD(temperature_mode_a), FILTER_FIELD(temperature_mode_b),
        FILTER_FIELD(humidity_effect),    FILTER_FIELD(humidity_thres_a),
        FILTER_FIELD(humidity_thres_b),   FILTER_FIELD(humidity_mode_a),
        FILTER_FIELD(humidity_mode_b),    FILTER_FIELD(mains_effect),
        FILTER_FIELD(mains_thres_a),      FILTER_FIELD(mains_thres_b),
        FILTER_FIELD(mains_mode_a),       FILTER_FIELD(mains_mode_b),
        FILTER_FIELD(feedback_filter),    FILTER_FIELD(feedback_effect),
        FILTER_FIELD(feedback_condition), FILTER_FIELD(feedback_delay),
        FILTER_FIELD(feedback_hold),      FILTER_FIELD(confirmation),
        FILTER_FIELD(reactivation),
    };
#undef FILTER_FIELD
}

// Gives exactly one field, which locked_menu_fields relies on when it takes element 0. A change to
// any user makes the whole table differ.
std::vector<config_field> user_fields() {
    static_assert(offsetof(sysconfig, user_count) + sizeof(int32_t) == offsetof(sysconfig, users),
                  "user count right before the table");
    return {{offsetof(sysconfig, user_count), sizeof(int32_t) + sizeof(sysconfig::users)}};
}

// This request is not part of io_fields or locked_menu_fields, so a caller has to ask for it
// separately.
std::vector<config_field> alert_reset_fields(int input) {
    return {ARRAY_FIELD(inputs, input, input_record, alert_reset_request)};
}

// Joins the other lists, so a field added to one of them is picked up here too. The alert-reset
// requests stay out.
std::vector<config_field> locked_menu_fields() {
    std::vector<config_field> fields = network_fields();
    for (const config_field& field : io_fields())
        fields.push_back(field);
    for (int filter = 0; filter < FILTER_COUNT; filter++)
        for (const config_field& field : filter_fields(filter))
            fields.push_back(field);
    fields.push_back(user_fields()[0]);
    return fields;
}

// Compares raw bytes, not texts: two descriptions that read the same still differ if the bytes
// after their end do.
bool field_differs(const sysconfig& a, const sysconfig& b, const config_field& field) {
    return memcmp(reinterpret_cast<const char*>(&a) + field.offset,
                  reinterpret_cast<const char*>(&b) + field.offset, field.size) != 0;
}

// The two blocks must be separate objects, because memcpy does not allow its ranges to overlap.
void copy_field(sysconfig& to, const sysconfig& from, const config_field& field) {
    memcpy(reinterpret_cast<char*>(&to) + field.offset, reinterpret_cast<const char*>(&from) + field.offset,
           field.size);
}
