// sysconfig: the shared configuration area with live values (9876 bytes),
// created by vigild and attached by console, lcdmenu and aux.
#pragma once
#include "rack/lib/aux_device.h"
#include "rack/lib/mains_cal_record.h"
#include "rack/lib/shared_layout.h"
#include "rack/lib/ups_status.h"

// These counts size the arrays below, so changing one moves the fields behind it and trips the
// offset checks at the end. The text lengths leave out the closing NUL, which is why the arrays
// are declared with + 1.
enum {
    MAX_USERS = 12,
    MAX_TRAP_DESTINATIONS = 8,
    MAX_LOG_DESTINATIONS = 8,
    ACCESS_LIST_SIZE = 16,
    OUTPUT_COUNT = 4,
    INPUT_COUNT = 14,
    TEMPERATURE_COUNT = 4,
    HUMIDITY_COUNT = 4,
    FILTER_COUNT = 12,
    FEEDBACK_CHANNELS = 2,
    USER_NAME_LEN = 16,
    USER_PASSWORD_LEN = 16,
    USER_KEY_LEN = 8,
    SYSTEM_TEXT_LEN = 64,
    COMMUNITY_LEN = 32,
    DESCRIPTION_LEN = 32,
    CARD_KEY_LEN = 8,
};

#pragma pack(push, 4)
// The two texts take 17 bytes each and end at 34, so the compiler adds two bytes before
// write_right at 36. With the key at 40 the entry comes to 60 bytes. The packing of 4 in force
// here caps alignment at the i386 value, so an 8-byte member brings no extra padding on other
// builds.
struct user_entry {
    char name[USER_NAME_LEN + 1];
    char password[USER_PASSWORD_LEN + 1];
    int32_t write_right;   // 1 may change settings, 0 read only
    char key[20];          // chip-card key, up to 8 upper-case characters
};

// Unused fields carry their own offset in the name: unused_33 fills bytes 33 to 35 after the
// 33-byte description, so the next word starts at 36. The other records with a description do the
// same.
struct output_record {
    char description[DESCRIPTION_LEN + 1];
    uint8_t unused_33[3];
    uint32_t switch_count;
    uint32_t time_stamp;
    // Twelve words, one per filter, from 44 up to 92. The index counts from 0.
    int32_t filter[FILTER_COUNT];   // not 0: filter n drives the output
    int32_t effect;                 // 0 OFF, 1 ON, 2 THRU, 3 INVERT
    int32_t logic;                  // 0 AND, 1 OR
};

// All 14 inputs share this record of 52 bytes, so the alert word also exists for inputs that have
// no use for it.
struct input_record {
    char description[DESCRIPTION_LEN + 1];
    uint8_t unused_33[3];
    int32_t state;          // 1 active
    int32_t change_count;
    uint32_t change_time;
    int32_t alert_reset_request;   // inputs 9 to 12 only
};

// Its two words after the description make 44 bytes, four more than a sensor_record, so the two
// types can't stand in for each other.
struct mains_record {
    char description[DESCRIPTION_LEN + 1];
    uint8_t unused_33[3];
    int32_t voltage;
    uint32_t raw;
};

// A temperature or humidity channel.
struct sensor_record {
    char description[DESCRIPTION_LEN + 1];
    uint8_t unused_33[3];
    int32_t value;   // whole degrees Celsius or percent relative humidity
};

// One filter's settings, grouped by source: inputs, temperatures, humidities, mains and feedback.
// Within a group the arrays run in parallel, so one index picks the effect, both thresholds and
// both modes of the same channel. A new source or channel changes the record's size and shifts
// each filter after the first.
struct filter_entry {
    char description[DESCRIPTION_LEN + 1];
    uint8_t unused_33[3];
    int32_t effect;     // 0 OFF, 1 THRU, 2 INVERT
    int32_t trap;       // 0 NO, 1 ONCE, 2 REPEAT
    int32_t led;
    int32_t buzzer;
    int32_t priority;   // 0 NONE, 1 WARNING, 2 CRITICAL
    // Inputs have an effect word but no thresholds, since their state is just active or not.
    int32_t input_effect[INPUT_COUNT];
    int32_t temperature_effect[TEMPERATURE_COUNT];
    int32_t temperature_thres_a[TEMPERATURE_COUNT];
    int32_t temperature_thres_b[TEMPERATURE_COUNT];
    int32_t temperature_mode_a[TEMPERATURE_COUNT];   // 0 OFF, 1 GREATER, 2 LESS
    int32_t temperature_mode_b[TEMPERATURE_COUNT];
    int32_t humidity_effect[HUMIDITY_COUNT];
    int32_t humidity_thres_a[HUMIDITY_COUNT];
    int32_t humidity_thres_b[HUMIDITY_COUNT];
    int32_t humidity_mode_a[HUMIDITY_COUNT];
    int32_t humidity_mode_b[HUMIDITY_COUNT];
    int32_t mains_effect[MAINS_CHANNELS];
    int32_t mains_thres_a[MAINS_CHANNELS];
    int32_t mains_thres_b[MAINS_CHANNELS];
    int32_t mains_mode_a[MAINS_CHANNELS];
    int32_t mains_mode_b[MAINS_CHANNELS];
    // Since 0 is a real filter, an empty link has to be stored as -1. A record filled with zeros
    // would link both channels to the first filter.
    int32_t feedback_filter[FEEDBACK_CHANNELS];      // filter index 0 to 11, -1 none
    int32_t feedback_effect[FEEDBACK_CHANNELS];
    int32_t feedback_condition[FEEDBACK_CHANNELS];   // 0 THRU, 1 CONDITIONAL
    int32_t feedback_delay[FEEDBACK_CHANNELS];
    int32_t feedback_hold[FEEDBACK_CHANNELS];
    // A request flag lives in shared memory alone, so a stored configuration can't bring back an
    // old request.
    int32_t confirm_request;   // request flag, not in the file
    int32_t confirmation;
    int32_t reactivation;      // seconds, 0 none
};

// The chip-card reader's fields (7944 to 8103 of sysconfig).
struct reader_block {
    uint32_t reader_running;         // 1 while aux runs the reader program
    // Keeps card_key at offset 56 of the block, where the separate reader program writes it.
    uint8_t unused_4[52];
    char card_key[16];               // written by the reader program
    // signal_reader turns down ids of 0 or less, so the -1 left here after a stop reaches no
    // process.
    int32_t reader_pid;              // -1 after aux stopped it
    uint8_t led_on;
    uint8_t led_colour;              // 1 red, 2 green, 3 yellow
    uint8_t connected;
    uint8_t card_inside;
    uint8_t new_key;                 // 1 when the reader posted a key
    uint8_t unused_81[3];
    // One mark per user plus one for the unknown user, 13 words from 84 up to 136. Index 12
    // matches the place of unknown_user, which directly follows the 12 entries of users.
    uint32_t access_mark[MAX_USERS + 1];   // index 12: the unknown user
    uint8_t unused_136[4];
    int32_t opener_logic;            // 1 MAKE, 0 BREAK
    uint8_t unused_144[4];
    int32_t access_granted;
    uint8_t opener_time;             // seconds, 1 to 30
    uint8_t unused_153[3];
    int32_t grant_time;              // -1 when the opening ended
};

// Processes map this record directly, so its layout is a contract between separately built
// programs: a field can't be added, removed or resized in one of them alone. Spare room is in the
// unused arrays, and using some of it must leave the total at 9876 bytes.
struct sysconfig {
    uint32_t lock_pid;
    uint32_t daemon_pid;
    // The value CHANGE_COUNTER_ERASE is reserved as a request, so it can't be read as an ordinary
    // count.
    uint32_t change_counter;
    uint32_t start_time;
    // Must not exceed MAX_USERS: entry 12 of users would already be unknown_user, at 20 + 12 * 60
    // = 740.
    int32_t user_count;
    user_entry users[MAX_USERS];
    user_entry unknown_user;
    int32_t interface_state;   // 1 up, 0 down
    // Addresses are byte arrays in network order, so they need no swapping on this little-endian
    // machine but can't be compared as numbers.
    ipv4_bytes ip_address;
    ipv4_bytes broadcast_address;
    ipv4_bytes netmask;
    ipv4_bytes gateway;
    int32_t bootp;             // non-zero: the address comes from BOOTP
    // The six texts lie back to back without alignment and end at 1118. The compiler then adds two
    // bytes so that reconfigure_request starts at 1120.
    char name[SYSTEM_TEXT_LEN + 1];
    char contact[SYSTEM_TEXT_LEN + 1];
    char location[SYSTEM_TEXT_LEN + 1];
    char read_community[COMMUNITY_LEN + 1];
    char write_community[COMMUNITY_LEN + 1];
    char trap_community[COMMUNITY_LEN + 1];
    int32_t reconfigure_request;
    int32_t snmp_access;       // 1 sets allowed
    int32_t trap_destination_count;
    ipv4_bytes trap_destinations[MAX_TRAP_DESTINATIONS];
    int32_t auth_traps;
    int32_t reboot;
    int32_t log_destination_count;
    ipv4_bytes log_destinations[MAX_LOG_DESTINATIONS];
    int32_t message_log;
    // Address n goes with mask n of the following array, so both must be changed together when an
    // entry is added or removed. The write list has the same form.
    int32_t read_access_count;
    ipv4_bytes read_access_addresses[ACCESS_LIST_SIZE];
    ipv4_bytes read_access_masks[ACCESS_LIST_SIZE];
    int32_t write_access_count;
    ipv4_bytes write_access_addresses[ACCESS_LIST_SIZE];
    ipv4_bytes write_access_masks[ACCESS_LIST_SIZE];
    // Two single bytes, followed by two unused ones that bring outputs to a multiple of 4.
    uint8_t overload_state;
    uint8_t aux_voltage_reset_request;
    uint8_t unused_1478[2];
    output_record outputs[OUTPUT_COUNT];
    input_record inputs[INPUT_COUNT];
    mains_record mains[MAINS_CHANNELS];
    mains_cal_block calibration;
    int32_t calibration_mode;
    // The count comes before its array, which always has room for four channels. Humidity follows
    // the same pattern.
    int32_t temperature_count;
    sensor_record temperatures[TEMPERATURE_COUNT];
    int32_t humidity_count;
    sensor_record humidities[HUMIDITY_COUNT];
    // The largest part of the area: 12 * 384 = 4608 bytes, from 3220 up to 7828.
    filter_entry filters[FILTER_COUNT];
    aux_device aux;
    uint8_t unused_7912[32];
    reader_block reader;
    uint8_t unused_8104[48];
    ups_status ups;
};
#pragma pack(pop)

// change_counter written by a client to ask for an erase of the stored configuration.
constexpr uint32_t CHANGE_COUNTER_ERASE = 0xFFFFFFFFu;

// These checks stop the build when a layout drifts, before two programs could disagree about the
// same memory. A deliberate change has to be carried through the sizes and all later offsets.
static_assert(sizeof(user_entry) == 60, "user_entry size");
SHARED_OFFSET(user_entry, name, 0);
SHARED_OFFSET(user_entry, password, 17);
SHARED_OFFSET(user_entry, write_right, 36);
SHARED_OFFSET(user_entry, key, 40);

static_assert(sizeof(output_record) == 100, "output_record size");
SHARED_OFFSET(output_record, description, 0);
SHARED_OFFSET(output_record, switch_count, 36);
SHARED_OFFSET(output_record, time_stamp, 40);
SHARED_OFFSET(output_record, filter, 44);
SHARED_OFFSET(output_record, effect, 92);
SHARED_OFFSET(output_record, logic, 96);

static_assert(sizeof(input_record) == 52, "input_record size");
SHARED_OFFSET(input_record, state, 36);
SHARED_OFFSET(input_record, change_count, 40);
SHARED_OFFSET(input_record, change_time, 44);
SHARED_OFFSET(input_record, alert_reset_request, 48);

static_assert(sizeof(mains_record) == 44, "mains_record size");
SHARED_OFFSET(mains_record, voltage, 36);
SHARED_OFFSET(mains_record, raw, 40);

static_assert(sizeof(sensor_record) == 40, "sensor_record size");
SHARED_OFFSET(sensor_record, value, 36);

// The sum runs 56 bytes to input_effect, 56 for inputs, 80 each for temperature and humidity, 60
// for mains, 40 for feedback and 12 for the last three words, 384 in all.
static_assert(sizeof(filter_entry) == 384, "filter_entry size");
SHARED_OFFSET(filter_entry, effect, 36);
SHARED_OFFSET(filter_entry, trap, 40);
SHARED_OFFSET(filter_entry, led, 44);
SHARED_OFFSET(filter_entry, buzzer, 48);
SHARED_OFFSET(filter_entry, priority, 52);
SHARED_OFFSET(filter_entry, input_effect, 56);
SHARED_OFFSET(filter_entry, temperature_effect, 112);
SHARED_OFFSET(filter_entry, temperature_thres_a, 128);
SHARED_OFFSET(filter_entry, temperature_thres_b, 144);
SHARED_OFFSET(filter_entry, temperature_mode_a, 160);
SHARED_OFFSET(filter_entry, temperature_mode_b, 176);
SHARED_OFFSET(filter_entry, humidity_effect, 192);
SHARED_OFFSET(filter_entry, humidity_thres_a, 208);
SHARED_OFFSET(filter_entry, humidity_thres_b, 224);
SHARED_OFFSET(filter_entry, humidity_mode_a, 240);
SHARED_OFFSET(filter_entry, humidity_mode_b, 256);
// Mains arrays step by 12 bytes, three channels of 4, where the temperature and humidity arrays
// step by 16. A different MAINS_CHANNELS would fail here first among the filter offsets.
SHARED_OFFSET(filter_entry, mains_effect, 272);
SHARED_OFFSET(filter_entry, mains_thres_a, 284);
SHARED_OFFSET(filter_entry, mains_thres_b, 296);
SHARED_OFFSET(filter_entry, mains_mode_a, 308);
SHARED_OFFSET(filter_entry, mains_mode_b, 320);
SHARED_OFFSET(filter_entry, feedback_filter, 332);
SHARED_OFFSET(filter_entry, feedback_effect, 340);
SHARED_OFFSET(filter_entry, feedback_condition, 348);
SHARED_OFFSET(filter_entry, feedback_delay, 356);
SHARED_OFFSET(filter_entry, feedback_hold, 364);
SHARED_OFFSET(filter_entry, confirm_request, 372);
SHARED_OFFSET(filter_entry, confirmation, 376);
SHARED_OFFSET(filter_entry, reactivation, 380);

// Just the size is checked here. The block's field offsets follow below as positions in sysconfig,
// such as card_key at 7944 + 56 = 8000.
static_assert(sizeof(reader_block) == 160, "reader_block size");

static_assert(sizeof(sysconfig) == 9876, "sysconfig size");
SHARED_OFFSET(sysconfig, lock_pid, 0);
SHARED_OFFSET(sysconfig, daemon_pid, 4);
SHARED_OFFSET(sysconfig, change_counter, 8);
SHARED_OFFSET(sysconfig, start_time, 12);
SHARED_OFFSET(sysconfig, user_count, 16);
SHARED_OFFSET(sysconfig, users, 20);
SHARED_OFFSET(sysconfig, unknown_user, 740);
// A nested field checks the inner record and its place together: 740 + 40 = 780.
SHARED_OFFSET(sysconfig, unknown_user.key, 780);
SHARED_OFFSET(sysconfig, interface_state, 800);
SHARED_OFFSET(sysconfig, ip_address, 804);
SHARED_OFFSET(sysconfig, broadcast_address, 808);
SHARED_OFFSET(sysconfig, netmask, 812);
SHARED_OFFSET(sysconfig, gateway, 816);
SHARED_OFFSET(sysconfig, bootp, 820);
SHARED_OFFSET(sysconfig, name, 824);
SHARED_OFFSET(sysconfig, contact, 889);
SHARED_OFFSET(sysconfig, location, 954);
SHARED_OFFSET(sysconfig, read_community, 1019);
SHARED_OFFSET(sysconfig, write_community, 1052);
SHARED_OFFSET(sysconfig, trap_community, 1085);
SHARED_OFFSET(sysconfig, reconfigure_request, 1120);
SHARED_OFFSET(sysconfig, snmp_access, 1124);
SHARED_OFFSET(sysconfig, trap_destination_count, 1128);
SHARED_OFFSET(sysconfig, trap_destinations, 1132);
SHARED_OFFSET(sysconfig, auth_traps, 1164);
SHARED_OFFSET(sysconfig, reboot, 1168);
SHARED_OFFSET(sysconfig, log_destination_count, 1172);
SHARED_OFFSET(sysconfig, log_destinations, 1176);
SHARED_OFFSET(sysconfig, message_log, 1208);
SHARED_OFFSET(sysconfig, read_access_count, 1212);
SHARED_OFFSET(sysconfig, read_access_addresses, 1216);
SHARED_OFFSET(sysconfig, read_access_masks, 1280);
SHARED_OFFSET(sysconfig, write_access_count, 1344);
SHARED_OFFSET(sysconfig, write_access_addresses, 1348);
SHARED_OFFSET(sysconfig, write_access_masks, 1412);
SHARED_OFFSET(sysconfig, overload_state, 1476);
SHARED_OFFSET(sysconfig, aux_voltage_reset_request, 1477);
SHARED_OFFSET(sysconfig, outputs, 1480);
// Four outputs of 100 bytes lead from 1480 to 1880, and 14 inputs of 52 bytes lead on to mains at
// 2608.
SHARED_OFFSET(sysconfig, inputs, 1880);
SHARED_OFFSET(sysconfig, mains, 2608);
SHARED_OFFSET(sysconfig, calibration, 2740);
SHARED_OFFSET(sysconfig, calibration.channel, 2744);
SHARED_OFFSET(sysconfig, calibration_mode, 2888);
SHARED_OFFSET(sysconfig, temperature_count, 2892);
SHARED_OFFSET(sysconfig, temperatures, 2896);
SHARED_OFFSET(sysconfig, humidity_count, 3056);
SHARED_OFFSET(sysconfig, humidities, 3060);
SHARED_OFFSET(sysconfig, filters, 3220);
// Fixes the start of a record defined in another header. With the 32 unused bytes after it, growth
// of aux_device would show up as a wrong reader offset.
SHARED_OFFSET(sysconfig, aux, 7828);
SHARED_OFFSET(sysconfig, aux.reader_lock, 7868);
SHARED_OFFSET(sysconfig, aux.requested_id, 7872);
SHARED_OFFSET(sysconfig, reader, 7944);
SHARED_OFFSET(sysconfig, reader.card_key, 8000);
SHARED_OFFSET(sysconfig, reader.reader_pid, 8016);
SHARED_OFFSET(sysconfig, reader.led_on, 8020);
SHARED_OFFSET(sysconfig, reader.led_colour, 8021);
SHARED_OFFSET(sysconfig, reader.connected, 8022);
SHARED_OFFSET(sysconfig, reader.card_inside, 8023);
SHARED_OFFSET(sysconfig, reader.new_key, 8024);
SHARED_OFFSET(sysconfig, reader.access_mark, 8028);
SHARED_OFFSET(sysconfig, reader.opener_logic, 8084);
SHARED_OFFSET(sysconfig, reader.access_granted, 8092);
SHARED_OFFSET(sysconfig, reader.opener_time, 8096);
SHARED_OFFSET(sysconfig, reader.grant_time, 8100);
// The last member takes the remaining 9876 - 8152 = 1724 bytes, so a change in the size of
// ups_status shows in the total size and not in an offset.
SHARED_OFFSET(sysconfig, ups, 8152);
