/*
 * Puts factory values into the shared configuration in place, and clears the filter results and
 * the message ring when a status area is present. init_config_defaults runs the whole sequence: it
 * takes the area's owner lock, calls one helper for each group of fields and releases the lock at
 * the end. The helpers write straight into the record they are given and take no lock themselves,
 * so they rely on that caller holding it. Failing to get or release the lock ends the process.
 */
#include "rack/lib/config_defaults.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/start_time.h"

namespace {

// With the pauses of lock_get, five attempts wait 150 ms in all before the process gives up.
constexpr int lock_attempts = 5;
constexpr int default_threshold_temperature = 40;
constexpr int default_threshold_humidity = 40;
constexpr int default_threshold_mains = 150;
constexpr int default_temperature = 20;

[[noreturn]] void fail_after_pause(const char* message) {
    log_console("%s", message);
    sleep(1);
    exit(1);
}

// N comes from the field itself, so the bound follows the declared size. strncpy fills the rest of
// the field with zeros, which removes a longer old text, but it sets no terminator when the text
// has N - 1 or more characters. A field of 4 bytes given "vortex" ends up as "vor".
template <size_t N>
void set_text(char (&field)[N], const char* text) {
    strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

template <size_t N, typename T>
void fill(T (&array)[N], T value) {
    for (size_t i = 0; i < N; i++)
        array[i] = value;
}

void default_users(sysconfig* config) {
    config->user_count = 0;
    for (int i = 0; i < MAX_USERS; i++) {
        user_entry& user = config->users[i];
        user.name[0] = user.password[0] = user.key[0] = '\0';
        user.write_right = 0;
        // access_mark runs parallel to users and has one more place, at index MAX_USERS, for the
        // unknown user.
        config->reader.access_mark[i] = 0;
    }
    // The unknown user keeps the last refused key.
    set_text(config->unknown_user.name, "unknown user");
    config->unknown_user.password[0] = '\0';
    config->unknown_user.write_right = 0;
    config->reader.access_mark[MAX_USERS] = 1;
}

void default_network(sysconfig* config, const struct in_addr& any) {
    config->interface_state = 0;
    // BOOTP stays on until the configuration parser meets an IP line with its network argument
    // set, which clears this flag.
    config->bootp = 1;
    memcpy(config->ip_address, &any, 4);
    memcpy(config->broadcast_address, &any, 4);
    memcpy(config->netmask, &any, 4);
    memcpy(config->gateway, &any, 4);
}

void default_snmp(sysconfig* config) {
    // Setting the count to 0 empties the list; the old addresses stay in memory until
    // append_address in the parser overwrites them.
    config->log_destination_count = 0;
    set_text(config->name, RACK_DEFAULT_NAME);
    set_text(config->contact, RACK_DEFAULT_CONTACT);
    set_text(config->location, RACK_DEFAULT_LOCATION);
    set_text(config->read_community, RACK_DEFAULT_READ_COMMUNITY);
    set_text(config->trap_community, RACK_DEFAULT_READ_COMMUNITY);
    set_text(config->write_community, RACK_DEFAULT_WRITE_COMMUNITY);
    config->trap_destination_count = 0;
    config->read_access_count = 0;
    config->write_access_count = 0;
    config->auth_traps = 0;
    config->snmp_access = 0;
    config->message_log = 0;
}

void default_ports(sysconfig* config) {
    // The number shown in the text counts from 1 and the array from 0, so "Output 1" describes
    // outputs[0].
    for (int n = 1; n <= OUTPUT_COUNT; n++) {
        output_record& output = config->outputs[n - 1];
        snprintf(output.description, sizeof output.description, "Output %d", n);
        output.switch_count = 0;
        output.time_stamp = starttime;
        output.effect = 0;
        fill(output.filter, 0);
    }
    for (input_record& input : config->inputs) {
        input.description[0] = '\0';
        input.state = 0;
        input.change_count = 0;
        input.change_time = starttime;
        input.alert_reset_request = 0;
    }
}

void default_sensors(sysconfig* config) {
    for (int n = 1; n <= MAINS_CHANNELS; n++) {
        mains_record& mains = config->mains[n - 1];
        snprintf(mains.description, sizeof mains.description, "Mains %d", n);
        mains.voltage = 0;
        mains.raw = 0;
        mains_cal_record& calibration = config->calibration.channel[n - 1];
        // The decimal points keep these divisions in floating point: as integers, 173 / 180 would
        // give 0 and -253 / 18 would give -14.
        calibration.m1 = 173.0 / 180.0;
        calibration.b1 = -253.0 / 18.0;
        calibration.m2 = 0.8;
        calibration.b2 = 23.0;
    }
    config->calibration_mode = 0;
    config->temperature_count = TEMPERATURE_COUNT;
    for (sensor_record& temperature : config->temperatures) {
        temperature.description[0] = '\0';
        temperature.value = default_temperature;
    }
    config->humidity_count = HUMIDITY_COUNT;
    for (int n = 1; n <= HUMIDITY_COUNT; n++) {
        sensor_record& humidity = config->humidities[n - 1];
        snprintf(humidity.description, sizeof humidity.description, "Humidity %d", n);
        humidity.value = 0;
    }
}

// One kind of sensor term of a filter: effects and modes off, both thresholds set.
template <size_t N>
void default_terms(int32_t (&effect)[N], int32_t (&thres_a)[N], int32_t (&thres_b)[N],
                   int32_t (&mode_a)[N], int32_t (&mode_b)[N], int32_t threshold) {
    // All five arrays must have the same length N, or the call does not compile. The effects and
    // modes are 0, the value the parser stores for OFF, so the thresholds are only preset.
    fill(effect, 0);
    fill(thres_a, threshold);
    fill(thres_b, threshold);
    fill(mode_a, 0);
    fill(mode_b, 0);
}

void default_filter(filter_entry& filter, int n) {
    snprintf(filter.description, sizeof filter.description, "Filter %d", n);
    filter.effect = filter.trap = filter.led = filter.buzzer = filter.priority = 0;
    fill(filter.input_effect, 0);
    default_terms(filter.temperature_effect, filter.temperature_thres_a, filter.temperature_thres_b,
                  filter.temperature_mode_a, filter.temperature_mode_b, default_threshold_temperature);
    default_terms(filter.humidity_effect, filter.humidity_thres_a, filter.humidity_thres_b,
                  filter.humidity_mode_a, filter.humidity_mode_b, default_threshold_humidity);
    default_terms(filter.mains_effect, filter.mains_thres_a, filter.mains_thres_b, filter.mains_mode_a,
                  filter.mains_mode_b, default_threshold_mains);
    // Feedback filters are stored counting from 0, so 0 would mean filter 1; -1 stands for none.
    fill(filter.feedback_filter, -1);
    fill(filter.feedback_effect, 0);
    fill(filter.feedback_condition, 0);
    fill(filter.feedback_delay, 0);
    fill(filter.feedback_hold, 0);
    filter.confirm_request = 0;
    filter.confirmation = 0;
    filter.reactivation = 0;
}

}  // namespace

void init_config_defaults(int network_reset) {
    sysconfig* config = config_memory;
    if (!lock_get(config, lock_attempts))
        fail_after_pause("Can't get lock to init config");
    struct in_addr any;
    // Leaving the process here with the lock held does not block the area for good: lock_try takes
    // over from a holder that no longer exists.
    if (inet_aton("0.0.0.0", &any) == 0)
        fail_after_pause("Can't get default ip");

    config->change_counter = 1;
    config->user_count = 0;
    config->reconfigure_request = 0;
    // The line's descriptor and open flag stay: the AUX service closes the
    // line it opened when it next changes device.
    int32_t aux_fd = config->aux.fd;
    uint32_t aux_open = config->aux.open;
    // Copying row 0 clears the id and the requested id together, but also sets fd and open to 0,
    // which is why both are saved before and put back after.
    config->aux = aux_device_table[AUX_NONE];
    config->aux.fd = aux_fd;
    config->aux.open = aux_open;
    default_users(config);
    // Without a reset the addresses and the BOOTP flag in the area survive, just as the parser
    // leaves them alone when its network argument is 0.
    if (network_reset)
        default_network(config, any);
    default_snmp(config);
    default_ports(config);
    default_sensors(config);
    for (int n = 1; n <= FILTER_COUNT; n++)
        default_filter(config->filters[n - 1], n);
    // A new area would hold 0, which the file's reader turns into 3 on the
    // next start; a time already set is left as it is.
    if (config->reader.opener_time < 1 || config->reader.opener_time > 30)
        config->reader.opener_time = DEFAULT_OPENER_TIME;

    if (status_memory) {
        fill(status_memory->filter_result, 0);
        fill(status_memory->filter_previous_result, 0);
        status_memory->ring_index = -1;
        status_memory->message_count = 0;
    }
    // One release frees the lock even if the caller already held it before this call, since
    // lock_try does not count repeated takes. Such a caller must take it again before it goes on
    // writing.
    if (!lock_release(config)) {
        log_console("Can't release lock to init config");
        exit(1);
    }
}
