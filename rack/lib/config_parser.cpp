// One keyword line of the configuration file into sysconfig.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "rack/lib/config_defaults.h"
#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"

namespace {

// Ids start at 1 because find_section returns 0 for an unknown name.
enum section_id {
    SECTION_GENERAL = 1,
    SECTION_CHIPCARDREADER,
    SECTION_ETHERNET,
    SECTION_SNMP,
    SECTION_TELNET,
    SECTION_OUTPUT,
    SECTION_INPUT,
    SECTION_TEMPERATURE,
    SECTION_HUMIDITY,
    SECTION_MAINS,
    SECTION_FILTER,
};

struct section_row {
    const char* name;
    int id;
};

// find_section walks this table up to the null name. Names are compared exactly, so "[general]" is
// not a known section.
const section_row section_table[] = {
    {"GENERAL", SECTION_GENERAL},   {"CHIPCARDREADER", SECTION_CHIPCARDREADER},
    {"ETHERNET", SECTION_ETHERNET}, {"SNMP", SECTION_SNMP},
    {"TELNET", SECTION_TELNET},     {"OUTPUT", SECTION_OUTPUT},
    {"INPUT", SECTION_INPUT},       {"TEMPERATURE", SECTION_TEMPERATURE},
    {"HUMIDITY", SECTION_HUMIDITY}, {"MAINS", SECTION_MAINS},
    {"FILTER", SECTION_FILTER},     {nullptr, 0},
};

// The ids of one section mostly follow one another because parse_config_line picks the section's
// function by id range. A new keyword therefore belongs inside its section's run. The number 57 is
// used by no keyword, as KW_CONFIRMATION is set to 58.
enum keyword_id {
    KW_USER = 1, KW_NAME, KW_CONTACT, KW_LOCATION, KW_LOGDEST, KW_MESSAGE_LOG, KW_AUX,
    KW_OPENERLOGIC, KW_OPENERTIME,
    KW_STATE, KW_IP, KW_NETMASK, KW_GATEWAY, KW_BROADCAST,
    KW_TRAPDEST, KW_READ_COMMUNITY, KW_WRITE_COMMUNITY, KW_TRAP_COMMUNITY, KW_AUTHTRAPS,
    KW_SNMP_ACCESS, KW_REBOOT,
    KW_INPUT_DESCR, KW_OUTPUT_DESCR, KW_OUTPUT_EFFECT, KW_OUTPUT_FILTER, KW_OUTPUT_LOGIC,
    KW_TEMPERATURE_DESCR, KW_HUMIDITY_DESCR, KW_MAINS_DESCR,
    KW_FILTER_DESCR, KW_FILTER_EFFECT, KW_TRAP, KW_LED, KW_BUZZER, KW_PRIORITY, KW_INPUTEFFECT,
    KW_TEMPERATUREEFFECT, KW_TEMPERATURETHRESA, KW_TEMPERATUREMODEA, KW_TEMPERATURETHRESB,
    KW_TEMPERATUREMODEB, KW_HUMIDITYEFFECT, KW_HUMIDITYTHRESA, KW_HUMIDITYMODEA, KW_HUMIDITYTHRESB,
    KW_HUMIDITYMODEB, KW_MAINSEFFECT, KW_MAINSTHRESA, KW_MAINSMODEA, KW_MAINSTHRESB, KW_MAINSMODEB,
    KW_FEEDBACKFILTER, KW_FEEDBACKDELAY, KW_FEEDBACKCONDITION, KW_FEEDBACKHOLD, KW_FEEDBACKEFFECT,
    KW_CONFIRMATION = 58, KW_REACTIVATION,
};

// These ids pin the numbering: a keyword inserted before KW_FEEDBACKEFFECT shifts at least one of
// them and stops the build.
static_assert(KW_BROADCAST == 14 && KW_REBOOT == 21 && KW_MAINS_DESCR == 29 && KW_FEEDBACKEFFECT == 56,
              "keyword ids as the file's table numbers them");

struct keyword_row {
    int section;
    int id;
    const char* keyword;
};

// A keyword is known only together with its section, so one word can have several ids: DESCR is 22
// in INPUT, 23 in OUTPUT and 30 in FILTER. The null keyword ends the search in find_keyword.
const keyword_row keyword_table[] = {
    {SECTION_GENERAL, KW_USER, "USER"},
    {SECTION_GENERAL, KW_NAME, "NAME"},
    {SECTION_GENERAL, KW_CONTACT, "CONTACT"},
    {SECTION_GENERAL, KW_LOCATION, "LOCATION"},
    {SECTION_GENERAL, KW_LOGDEST, "LOGDEST"},
    {SECTION_GENERAL, KW_MESSAGE_LOG, "MESSAGE-LOG"},
    {SECTION_GENERAL, KW_AUX, "AUX"},
    {SECTION_CHIPCARDREADER, KW_OPENERLOGIC, "OPENERLOGIC"},
    {SECTION_CHIPCARDREADER, KW_OPENERTIME, "OPENERTIME"},
    {SECTION_ETHERNET, KW_STATE, "STATE"},
    {SECTION_ETHERNET, KW_IP, "IP"},
    {SECTION_ETHERNET, KW_NETMASK, "NETMASK"},
    {SECTION_ETHERNET, KW_GATEWAY, "GATEWAY"},
    {SECTION_ETHERNET, KW_BROADCAST, "BROADCAST"},
    {SECTION_SNMP, KW_TRAPDEST, "TRAPDEST"},
    {SECTION_SNMP, KW_READ_COMMUNITY, "READ-COMMUNITY"},
    {SECTION_SNMP, KW_WRITE_COMMUNITY, "WRITE-COMMUNITY"},
    {SECTION_SNMP, KW_TRAP_COMMUNITY, "TRAP-COMMUNITY"},
    {SECTION_SNMP, KW_AUTHTRAPS, "AUTHTRAPS"},
    {SECTION_SNMP, KW_SNMP_ACCESS, "SNMP-ACCESS"},
    {SECTION_SNMP, KW_REBOOT, "REBOOT"},
    {SECTION_INPUT, KW_INPUT_DESCR, "DESCR"},
    {SECTION_OUTPUT, KW_OUTPUT_DESCR, "DESCR"},
    {SECTION_OUTPUT, KW_OUTPUT_EFFECT, "EFFECT"},
    {SECTION_OUTPUT, KW_OUTPUT_FILTER, "FILTER"},
    {SECTION_OUTPUT, KW_OUTPUT_LOGIC, "LOGIC"},
    {SECTION_TEMPERATURE, KW_TEMPERATURE_DESCR, "DESCR"},
    {SECTION_HUMIDITY, KW_HUMIDITY_DESCR, "DESCR"},
    {SECTION_MAINS, KW_MAINS_DESCR, "DESCR"},
    {SECTION_FILTER, KW_FILTER_DESCR, "DESCR"},
    {SECTION_FILTER, KW_FILTER_EFFECT, "EFFECT"},
    {SECTION_FILTER, KW_TRAP, "TRAP"},
    {SECTION_FILTER, KW_LED, "LED"},
    {SECTION_FILTER, KW_BUZZER, "BUZZER"},
    {SECTION_FILTER, KW_PRIORITY, "PRIORITY"},
    {SECTION_FILTER, KW_INPUTEFFECT, "INPUTEFFECT"},
    {SECTION_FILTER, KW_TEMPERATUREEFFECT, "TEMPERATUREEFFECT"},
    {SECTION_FILTER, KW_TEMPERATURETHRESA, "TEMPERATURETHRESA"},
    {SECTION_FILTER, KW_TEMPERATUREMODEA, "TEMPERATUREMODEA"},
    {SECTION_FILTER, KW_TEMPERATURETHRESB, "TEMPERATURETHRESB"},
    {SECTION_FILTER, KW_TEMPERATUREMODEB, "TEMPERATUREMODEB"},
    {SECTION_FILTER, KW_HUMIDITYEFFECT, "HUMIDITYEFFECT"},
    {SECTION_FILTER, KW_HUMIDITYTHRESA, "HUMIDITYTHRESA"},
    {SECTION_FILTER, KW_HUMIDITYMODEA, "HUMIDITYMODEA"},
    {SECTION_FILTER, KW_HUMIDITYTHRESB, "HUMIDITYTHRESB"},
    {SECTION_FILTER, KW_HUMIDITYMODEB, "HUMIDITYMODEB"},
    {SECTION_FILTER, KW_MAINSEFFECT, "MAINSEFFECT"},
    {SECTION_FILTER, KW_MAINSTHRESA, "MAINSTHRESA"},
    {SECTION_FILTER, KW_MAINSMODEA, "MAINSMODEA"},
    {SECTION_FILTER, KW_MAINSTHRESB, "MAINSTHRESB"},
    {SECTION_FILTER, KW_MAINSMODEB, "MAINSMODEB"},
    {SECTION_FILTER, KW_FEEDBACKFILTER, "FEEDBACKFILTER"},
    {SECTION_FILTER, KW_FEEDBACKDELAY, "FEEDBACKDELAY"},
    {SECTION_FILTER, KW_FEEDBACKHOLD, "FEEDBACKHOLD"},
    {SECTION_FILTER, KW_FEEDBACKCONDITION, "FEEDBACKCONDITION"},
    {SECTION_FILTER, KW_FEEDBACKEFFECT, "FEEDBACKEFFECT"},
    {SECTION_FILTER, KW_CONFIRMATION, "CONFIRMATION"},
    {SECTION_FILTER, KW_REACTIVATION, "REACTIVATION"},
    {0, 0, nullptr},
};

// 864000 seconds are 10 days; the feedback delay, the feedback hold and the reactivation time
// share this limit.
constexpr int max_feedback_seconds = 864000;
// The highest id in aux_device_table, which has to grow together with that table.
constexpr int max_aux_device = 3;
constexpr int max_opener_time = 30;
const char door_opener_description[] = "Door Opener (Chipcard Reader)";

// The line being parsed, for the messages.
struct line_context {
    int line;
    const char* section;
};

void upper_case(char* text) {
    // The cast matters because toupper is undefined for negative char values, which bytes above
    // 127 can be.
    for (; *text; text++)
        *text = (char)toupper((unsigned char)*text);
}

// Stops at the terminator too, since isspace(0) is false, so the result may point at an empty
// string but not beyond it.
const char* skip_space(const char* text) {
    while (isspace((unsigned char)*text))
        text++;
    return text;
}

// A word value: index of the matching word, or -1.
int match_word(char* value, const char* const* words, int count) {
    // Changes the caller's text, so whoever still needs the original passes a copy. The whole
    // value has to match: "yes" is found, while "yes" followed by a blank is not.
    upper_case(value);
    for (int i = 0; i < count; i++)
        if (strcmp(value, words[i]) == 0)
            return i;
    return -1;
}

template <size_t N>
void store_text(char (&field)[N], const char* value, const char* too_long, int line) {
    // N - 1 characters fit. A longer value is cut, and a null too_long makes the cut silent;
    // otherwise it is a format that takes the line number.
    if (strlen(value) > N - 1 && too_long)
        log_console(too_long, line);
    strncpy(field, value, N - 1);
    field[N - 1] = '\0';
}

// A YES/NO or two-word value: sets *field to the value paired with the word.
void store_choice(int32_t* field, char* value, const char* const* words, const int32_t* values, int count,
                  const char* message, const line_context& at) {
    // words and values are read in parallel: with yes_no and one_zero, "no" becomes "NO", is found
    // at index 1 and stores 0.
    int index = match_word(value, words, count);
    // An unknown word leaves the field with its default or with the value of an earlier line.
    if (index < 0) {
        log_console(message, at.line, at.section);
        log_console(" ignored");
        return;
    }
    *field = values[index];
}

const char* const yes_no[] = {"YES", "NO"};
// Paired by index with any list whose first word means 1 and whose second means 0, such as YES/NO,
// UP/DOWN and WRITE/READ-ONLY.
const int32_t one_zero[] = {1, 0};

void store_address(uint8_t* field, const char* value, const char* message, const char* fallback,
                   const line_context& at) {
    struct in_addr address;
    if (inet_aton(value, &address) == 0) {
        log_console(message, at.line, at.section, value);
        // Without a fallback a bad address leaves the field as it was; with one, the fallback
        // replaces even a good address stored earlier.
        if (!fallback)
            return;
        inet_aton(fallback, &address);
    }
    memcpy(field, &address, 4);
}

// Each line adds one entry, and repeated addresses are stored again, as nothing looks for
// duplicates.
void append_address(int32_t* count, ipv4_bytes* list, int capacity, const char* value, const line_context& at) {
    struct in_addr address;
    if (inet_aton(value, &address) == 0) {
        log_console("Line %d: [%s] ip address %s is invalid.", at.line, at.section, value);
        return;
    }
    // A full list drops the address without a message. The test for a negative count protects the
    // array index, because the count lives in the shared area.
    if (*count < 0 || *count >= capacity)
        return;
    memcpy(list[*count], &address, 4);
    (*count)++;
}

// The leading number of "n ..." values: its messages and range.
struct number_rules {
    // A format that takes the line number.
    const char* need_number;
    // A format that takes the line number and then the maximum.
    const char* out_of_range;
    int maximum;
};

// Reads n (1 to maximum); the rest of the value follows it. -1 when the
// line is to be ignored (after its message).
int leading_number(const char* value, const number_rules& rules, const char** rest, int line) {
    char* end;
    long n = strtol(value, &end, 10);
    // strtol leaves end at the start when it finds no digits, which tells a missing number from a
    // written 0.
    if (end == value) {
        log_console(rules.need_number, line);
        return -1;
    }
    // A number too large for long comes back as LONG_MAX, or LONG_MIN when negative, so this range
    // test refuses it as well.
    if (n < 1 || n > rules.maximum) {
        log_console(rules.out_of_range, line, rules.maximum);
        return -1;
    }
    *rest = end;
    // The file counts from 1 and the arrays from 0: "3 Pump" returns 2 and leaves rest at " Pump".
    return (int)n - 1;
}

// "n text": the text after n and white space, at most 32 characters.
void store_description(char* field, const char* rest, int line) {
    rest = skip_space(rest);
    if (strlen(rest) > DESCRIPTION_LEN)
        log_console("Line %d: Description too long, truncating", line);
    // The field must have room for DESCRIPTION_LEN + 1 bytes; its size is not passed in, so the
    // caller has to provide it.
    strncpy(field, rest, DESCRIPTION_LEN);
    field[DESCRIPTION_LEN] = '\0';
}

// The word after n, copied so that it can be upper-cased.
void copy_word(char (&word)[CONFIG_VALUE_MAX + 1], const char* rest) {
    // The lexer passes values of at most CONFIG_VALUE_MAX characters, so such a value is not cut
    // here. The original text stays unchanged for the messages.
    strncpy(word, skip_space(rest), CONFIG_VALUE_MAX);
    word[CONFIG_VALUE_MAX] = '\0';
}

// A list of words, one per position, each matched by its length.
struct word_list_rules {
    // Words are tried in this order and the first one that the text starts with wins, so a word
    // that begins another would have to come after it.
    const char* const* words;
    const int32_t* values;
    int count;
    // Takes the line number and the text from the unknown word on.
    const char* unknown;
    const char* too_many;
};

// Stores one value for each word, from position 0 on: "THRU OFF INVERT" with effect_list gives 1,
// 0, 2. Positions beyond the last word keep what they held. Unlike store_choice, this does not
// upper-case the text, so "thru" is unknown.
void store_word_list(int32_t* positions, int capacity, const char* rest, const word_list_rules& rules, int line) {
    for (int i = 0;; i++) {
        rest = skip_space(rest);
        if (*rest == '\0')
            return;
        // Tested only after another word has been found, so a list that exactly fills the
        // positions passes, even with blanks behind it.
        if (i >= capacity) {
            log_console(rules.too_many, line);
            return;
        }
        int match = -1;
        for (int w = 0; w < rules.count && match < 0; w++)
            if (strncmp(rest, rules.words[w], strlen(rules.words[w])) == 0)
                match = w;
        // The list ends at an unknown word, and the positions stored before it keep their new
        // values.
        if (match < 0) {
            log_console(rules.unknown, line, rest);
            return;
        }
        positions[i] = rules.values[match];
        // Moves on by the length of the word alone, so blanks between words are optional:
        // "THRUOFF" gives 1 and 0.
        rest += strlen(rules.words[match]);
    }
}

// A list of numbers, one per position; an out-of-range number leaves its
// position as it was.
struct number_list_rules {
    // Both bounds are themselves allowed, and they are compared with the number as written, before
    // offset is added.
    int minimum;
    int maximum;
    const char* out_of_range;   // takes the line, and maybe the text or bound
    const char* not_a_number;
    const char* too_many;
    int offset;                 // added before storing
    int32_t lowest = INT32_MIN; // a smaller stored value is stored as this
};

void store_number_list(int32_t* positions, int capacity, const char* rest, const number_list_rules& rules,
                       int line) {
    for (int i = 0;; i++) {
        rest = skip_space(rest);
        if (*rest == '\0')
            return;
        if (i >= capacity) {
            log_console(rules.too_many, line);
            return;
        }
        char* end;
        // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
        // otherwise be taken for this number's.
        errno = 0;
        long n = strtol(rest, &end, 10);
        // Anything that is no number ends the list, such as the comma in "1,2"; the 1 before it is
        // already stored.
        if (end == rest) {
            log_console(rules.not_a_number, line);
            return;
        }
        // A refused number still uses up its position: with mains_list, "10 900 20" sets the first
        // to 10, skips the second and sets the third to 20. rules.maximum is passed for every
        // text, and those with a single placeholder do not print it.
        if (errno == ERANGE || n < rules.minimum || n > rules.maximum)
            log_console(rules.out_of_range, line, rules.maximum);
        else
            positions[i] = (int32_t)n + rules.offset < rules.lowest ? rules.lowest : (int32_t)n + rules.offset;
        // Continues right behind the digits; the loop's next pass skips the blanks.
        rest = end;
    }
}

// Paired by index with effect_values, so THRU is 1, OFF is 0 and INVERT is 2. These are the same
// codes that filter_effect_choice stores, although its words are in another order.
const char* const effect_words[] = {"THRU", "OFF", "INVERT"};
const int32_t effect_values[] = {1, 0, 2};
const char* const mode_words[] = {"GREATER", "OFF", "LESS"};
const int32_t mode_values[] = {1, 0, 2};

// Used by the input, temperature, humidity and mains effects alike; only the field and its
// capacity differ.
const word_list_rules effect_list = {effect_words, effect_values, 3, "Line %d: Unknown filter effect %s",
                                     "Line %d: too many entries"};
const word_list_rules mode_list = {mode_words, mode_values, 3, "Line %d: Unknown thres mode %s",
                                   "Line %d: too many entries"};

// the unit's own text, kept as stored logs and peers match it
const number_list_rules temperature_list = {
    -80, 150, "Line %d: Please specify a temperature between-80 and +150 degrees",
    "Line %d: Please sepcify a valid temperature", "Line %d: too many entries", 0};
// The two humidity thresholds need separate rules because the upper bound of A is 95 and that of B
// is 100.
const number_list_rules humidity_a_list = {
    0, 95, "Line %d: Please specify a humidity between0 and 95 percent",
    "Line %d: Please specify a valid humidity", "Line %d: too many entries", 0};
const number_list_rules humidity_b_list = {
    0, 100, "Line %d: Please specify a humidity between0 and 100 percent",
    "Line %d: Please sepcify a valid humidity", "Line %d: too many entries", 0};
const number_list_rules mains_list = {
    0, 500, "Line %d: Please specify a voltage between0 and 500 volts",
    "Line %d: Please sepcify a valid voltage", "Line %d: too many entries", 0};
// Its range text has a second placeholder, which store_number_list fills with the maximum.
const number_list_rules feedback_time_list = {
    0, max_feedback_seconds, "Line %d: Please specify a feedback interval between0 and %d",
    "Line %d: Please specify a valid filter", "Line %d: tool many entries", 0};

// The next white-space-separated word of `rest`: its full length, with at
// most `room` - 1 bytes of it copied into `word`; `rest` moves behind it.
size_t take_word(const char*& rest, char* word, size_t room) {
    // These are the characters that isspace accepts in the C locale, so a word ends exactly where
    // skip_space starts skipping. At the end of the text the length is 0 and word becomes empty,
    // which lets callers read optional words without a test.
    size_t length = strcspn(rest, " \t\r\n\v\f");
    size_t copied = length < room - 1 ? length : room - 1;
    memcpy(word, rest, copied);
    word[copied] = '\0';
    rest = skip_space(rest + length);
    // Returns the uncut length, since that is how the caller notices that word holds only part of
    // the text.
    return length;
}

// USER name password [rights [key]]
void parse_user(sysconfig* config, char* value) {
    size_t length = strlen(value);
    while (length > 0 && isspace((unsigned char)value[length - 1]))
        value[--length] = '\0';
    const char* rest = value;
    char name[USER_NAME_LEN + 1];
    // A name that is too long drops the whole line instead of being cut, as two cut names could
    // become equal.
    if (take_word(rest, name, sizeof name) > USER_NAME_LEN) {
        log_console("Usernames can't be more than USERLEN");
        log_console("User %s ignored\r\n", value);
        return;
    }
    // A name without a password stores nothing and gives no message.
    if (*rest == '\0')
        return;
    char password[USER_PASSWORD_LEN + 1];
    if (take_word(rest, password, sizeof password) > USER_PASSWORD_LEN) {
        // A cut password would let a different text log in: the user is not stored.
        log_console("Passwords can't be more than PASSLEN");
        log_console("ignoring");
        return;
    }
    char word[CONFIG_VALUE_MAX + 1];
    take_word(rest, word, sizeof word);
    upper_case(word);
    // Write access needs the word WRITE, in either case. A missing or different third word gives
    // 0.
    int32_t write_right = strcmp(word, "WRITE") == 0;
    char key[USER_KEY_LEN + 1];
    size_t key_length = take_word(rest, key, sizeof key);
    upper_case(key);
    // Only the key is dropped when it is too long; the user is still stored and can have name,
    // password and rights without a key.
    if (key_length > USER_KEY_LEN) {
        log_console("Chipcard key can't be more than ICC_CRCSTRLEN");
        log_console("ignoring");
        key[0] = '\0';
    }

    // Checked after the texts, so a full table reports only lines that could otherwise have been
    // stored. The negative test guards the index below.
    if (config->user_count < 0 || config->user_count >= MAX_USERS) {
        log_console("Can't allocate additional space for users\r\n");
        log_console("User %s not registered\r\n", name);
        return;
    }
    // The next free entry. Nothing compares names, so a second line with the same name adds a
    // second entry.
    user_entry& user = config->users[config->user_count];
    strcpy(user.name, name);
    strcpy(user.password, password);
    user.write_right = write_right;
    // The whole key is zeroed first so that no end of a longer, earlier key stays behind the new
    // terminator.
    memset(user.key, 0, sizeof user.key);
    strcpy(user.key, key);
    // The count goes up last, when the entry is complete, because readers of the table go by
    // user_count.
    config->user_count++;
}

void parse_general(sysconfig* config, int id, char* value, const line_context& at) {
    switch (id) {
    case KW_USER:
        parse_user(config, value);
        break;
    case KW_NAME:
        store_text(config->name, value, "%d: Nodename too long, truncating", at.line);
        break;
    case KW_CONTACT:
        store_text(config->contact, value, "%d: contact too long, truncating", at.line);
        break;
    case KW_LOCATION:
        // The null message makes this the one text of the section that is shortened silently.
        store_text(config->location, value, nullptr, at.line);
        break;
    case KW_LOGDEST:
        append_address(&config->log_destination_count, config->log_destinations, MAX_LOG_DESTINATIONS, value, at);
        break;
    case KW_MESSAGE_LOG:
        store_choice(&config->message_log, value, yes_no, one_zero, 2, "Line %d: [%s] message-log=[yes|no]", at);
        break;
    case KW_AUX: {
        // A value without digits reads as 0, which is the id of no device.
        long device = strtol(value, nullptr, 10);
        if (device < 0 || device > max_aux_device) {
            log_console("%d: Unknown AUX device, setting to <no device>", at.line);
            break;
        }
        // Only the request is recorded; the port itself is switched by aux_service. Setting id to
        // AUX_NONE makes a request for 1 to 3 differ from it, so the device is started anew even
        // if it was already the one in use. fd and open stay, so that aux_close can still close
        // the old line.
        config->aux.requested_id = (uint32_t)device;
        config->aux.id = AUX_NONE;
        // Output 4 is named after the reader it serves. A later DESCR line for output 4 overwrites
        // this text, and an earlier one is overwritten by it, so the order in the file decides.
        if (device == AUX_CHIPCARD_READER)
            store_text(config->outputs[3].description, door_opener_description, nullptr, at.line);
        break;
    }
    }
}

void parse_chipcard_reader(sysconfig* config, int id, char* value, const line_context& at) {
    // The section has two keywords, so whatever gets past this branch is OPENERTIME.
    if (id == KW_OPENERLOGIC) {
        static const char* const words[] = {"BREAK", "MAKE"};
        static const int32_t values[] = {0, 1};
        store_choice(&config->reader.opener_logic, value, words, values, 2, "Line %d: [%s] logic=[break|make]", at);
        return;
    }
    long seconds = strtol(value, nullptr, 10);
    // Text without a number reads as 0 and so falls back as well: "abc" and "45" both give 3
    // seconds. The accepted range, 1 to 30, fits the uint8_t field.
    if (seconds < 1 || seconds > max_opener_time) {
        log_console("%d: Invalid time %d sec. Setting to default 3 sec.", at.line, (int)seconds);
        seconds = DEFAULT_OPENER_TIME;
    }
    config->reader.opener_time = (uint8_t)seconds;
}

void parse_ethernet(sysconfig* config, int id, char* value, int network, const line_context& at) {
    switch (id) {
    case KW_STATE: {
        static const char* const words[] = {"UP", "DOWN"};
        // The interface state is applied whatever network says; the argument guards only the
        // addresses.
        store_choice(&config->interface_state, value, words, one_zero, 2, "Line %d: [%s] state=[up|down]", at);
        return;
    }
    case KW_IP:
        // Leaves both the address and the BOOTP flag alone, so that rereading the file does not
        // change a running network setup.
        if (!network)
            return;
        store_address(config->ip_address, value, "Line %d: [%s] ip address %s is invalid. Using default",
                      "10.0.0.1", at);
        // Any IP line ends BOOTP mode, even one whose address was invalid and became 10.0.0.1.
        config->bootp = 0;
        return;
    case KW_NETMASK:
        if (network)
            store_address(config->netmask, value, "Line %d: [%s] ip address %s is invalid. Using default",
                          "255.255.255.0", at);
        return;
    case KW_GATEWAY:
        if (network)
            store_address(config->gateway, value, "Line %d: [%s] gateway address %s is invalid. Using default",
                          "10.0.0.2", at);
        return;
    case KW_BROADCAST:
        if (network)
            store_address(config->broadcast_address, value,
                          "Line %d: [%s] broadcast address %s is invalid. Using default", "10.255.255.255", at);
        return;
    }
}

void parse_snmp(sysconfig* config, int id, char* value, const line_context& at) {
    static const char community_too_long[] = "%d: community too long, truncating";
    switch (id) {
    case KW_TRAPDEST:
        // One address for each TRAPDEST line, added to those already in the list.
        append_address(&config->trap_destination_count, config->trap_destinations, MAX_TRAP_DESTINATIONS, value,
                       at);
        break;
    case KW_READ_COMMUNITY:
        store_text(config->read_community, value, community_too_long, at.line);
        break;
    case KW_WRITE_COMMUNITY:
        store_text(config->write_community, value, community_too_long, at.line);
        break;
    case KW_TRAP_COMMUNITY:
        store_text(config->trap_community, value, community_too_long, at.line);
        break;
    case KW_AUTHTRAPS:
        store_choice(&config->auth_traps, value, yes_no, one_zero, 2, "Line %d: [%s] authtraps=[yes|no]", at);
        break;
    case KW_SNMP_ACCESS: {
        static const char* const words[] = {"WRITE", "READ-ONLY"};
        // An unknown word keeps the stored access and logs a single line, without the " ignored"
        // that store_choice adds.
        if (int index = match_word(value, words, 2); index >= 0)
            config->snmp_access = one_zero[index];
        else
            log_console("Line %d: [%s] snmp_access=[write|read-only]", at.line, at.section);
        break;
    }
    case KW_REBOOT:
        store_choice(&config->reboot, value, yes_no, one_zero, 2, "Line %d: [%s] reboot=[yes|no]", at);
        break;
    }
}

// "n word" of an output: the word's index, or the message with the text after n.
void store_output_word(int32_t* field, char* word, const char* rest, const char* const* words, int count,
                       const char* message, const line_context& at) {
    // Stores the index itself, so the order of the caller's words is the stored code and must not
    // change.
    int index = match_word(word, words, count);
    if (index < 0) {
        log_console(message, at.line, at.section);
        // word has been upper-cased by now, so the message uses rest, which still shows the text
        // as written.
        log_console(" ignored %s", rest);
        return;
    }
    *field = index;
}

void parse_output(sysconfig* config, int id, char* value, const line_context& at) {
    static const number_rules descr = {"Line %d: Need an output number first",
                                       "Line %d: Output number must be between 1 and %d", OUTPUT_COUNT};
    static const number_rules others = {"Line %d: Need a output number first",
                                        "Line %d: Output number must be between 1 and %d", OUTPUT_COUNT};
    const char* rest;
    // The two rule sets differ only in the wording for a missing number; the range is the same.
    int n = leading_number(value, id == KW_OUTPUT_DESCR ? descr : others, &rest, at.line);
    if (n < 0)
        return;
    output_record& output = config->outputs[n];
    char word[CONFIG_VALUE_MAX + 1];
    // Prepared for EFFECT and LOGIC, which change the word; DESCR and FILTER read the untouched
    // rest.
    copy_word(word, rest);
    switch (id) {
    case KW_OUTPUT_DESCR:
        store_description(output.description, rest, at.line);
        break;
    case KW_OUTPUT_EFFECT: {
        // Stored as 0 to 3 in this order. THRU is therefore 2 for an output, while it is 1 for a
        // filter.
        static const char* const words[] = {"OFF", "ON", "THRU", "INVERT"};
        store_output_word(&output.effect, word, rest, words, 4, "Line %d: [%s] EFFECT=[output] [OFF|ON|THRU|INVERT]",
                          at);
        break;
    }
    case KW_OUTPUT_FILTER:
        // Out of range: the message names the text behind that entry.
        for (int i = 0;; i++) {
            rest = skip_space(rest);
            if (*rest == '\0')
                break;
            if (i >= FILTER_COUNT) {
                log_console("Line %d: too many entries", at.line);
                break;
            }
            char* end;
            long assignment = strtol(rest, &end, 10);
            if (end == rest) {
                // the unit's own text, kept as stored logs and peers match it
                log_console("Line %d: Please sepcify a valid Output", at.line);
                break;
            }
            // Numbers are stored as written, with nothing subtracted: "1 3" stores 1 and 3, unlike
            // FEEDBACKFILTER, which shifts by one. Negative numbers pass down to the limit of
            // int32_t. A refused number still uses up its position.
            if (assignment > FILTER_COUNT || assignment < INT32_MIN)
                log_console("Line %d: Unknown filter mode %s", at.line, end);
            else
                output.filter[i] = (int32_t)assignment;
            rest = end;
        }
        break;
    case KW_OUTPUT_LOGIC: {
        // AND is stored as 0 and OR as 1.
        static const char* const words[] = {"AND", "OR"};
        store_output_word(&output.logic, word, rest, words, 2, "Line %d: [%s] EFFECT=[output].LOGIC  [AND|OR]", at);
        break;
    }
    }
}

// DESCR lines of the inputs and the sensor channels.
void parse_channel_description(sysconfig* config, int id, char* value, const line_context& at) {
    static const char out_of_range[] = "Line %d: Input number must be between 1 and %d";
    const char* rest;
    // Stays null when the number is missing or out of range. rest is then unset too, so the test
    // at the end protects both.
    char* field = nullptr;
    int n;
    switch (id) {
    case KW_INPUT_DESCR:
        // The rules are a temporary that lasts until the call returns, which is enough because
        // leading_number does not keep them.
        n = leading_number(value, {"Line %d: Need an input number first", out_of_range, INPUT_COUNT}, &rest, at.line);
        if (n >= 0)
            field = config->inputs[n].description;
        break;
    case KW_TEMPERATURE_DESCR:
        n = leading_number(value, {"Line %d: Need an temperature number first", out_of_range, TEMPERATURE_COUNT},
                           &rest, at.line);
        if (n >= 0)
            field = config->temperatures[n].description;
        break;
    case KW_HUMIDITY_DESCR:
        n = leading_number(value, {"Line %d: Need an humidity number first", out_of_range, HUMIDITY_COUNT}, &rest,
                           at.line);
        if (n >= 0)
            field = config->humidities[n].description;
        break;
    // parse_config_line sends four keyword ids here, so the one left over is KW_MAINS_DESCR.
    default:
        n = leading_number(value, {"Line %d: Need an mains number first", out_of_range, MAINS_CHANNELS}, &rest,
                           at.line);
        if (n >= 0)
            field = config->mains[n].description;
        break;
    }
    if (field)
        store_description(field, rest, at.line);
}

// One FILTER keyword: how its value is read, the filter_entry field it
// stores and the rules of that value. The lists fill `capacity` positions
// from `offset` on.
enum filter_value { FILTER_TEXT, FILTER_CHOICE, FILTER_WORDS, FILTER_NUMBERS, FILTER_SECONDS };

// The word rules of a keyword that takes one word after its number; message is a format for the
// line number and the section.
struct choice_rules {
    const char* const* words;
    const int32_t* values;
    int count;
    const char* message;
};

// kind tells which of the last three pointers is set: choice for FILTER_CHOICE, words for
// FILTER_WORDS, numbers for FILTER_NUMBERS. For FILTER_TEXT and FILTER_SECONDS all three are null.
struct filter_keyword {
    int id;
    filter_value kind;
    // Counted in bytes from the start of filter_entry.
    size_t offset;
    // Counted in 32-bit positions and used by the two list kinds only.
    int capacity;
    const number_rules* numbering;
    const choice_rules* choice;
    const word_list_rules* words;
    const number_list_rules* numbers;
};

const number_rules filter_numbers = {"Line %d: Need a filter number first",
                                     "Line %d: Filter number must be between 1 and %d", FILTER_COUNT};
// Differs from filter_numbers in the range message alone, so each keyword keeps its own wording.
const number_rules feedback_filter_numbers = {"Line %d: Need a filter number first",
                                              "Line %d: Filter must be between 1 and %d", FILTER_COUNT};

constexpr filter_keyword keyword_of(int id, filter_value kind, size_t offset, int capacity,
                                    const number_rules& numbering) {
    // Leaves the three rule pointers null, so on its own it suits the kinds that need no rules,
    // text and seconds.
    return {id, kind, offset, capacity, &numbering, nullptr, nullptr, nullptr};
}

// Overloaded by rule type, so that kind and the pointer are set together and cannot disagree. The
// address is kept, so the rules must outlive the table, as the constants in this namespace do.
constexpr void set_rules(filter_keyword& keyword, const choice_rules& rules) {
    keyword.kind = FILTER_CHOICE;
    keyword.choice = &rules;
}

constexpr void set_rules(filter_keyword& keyword, const word_list_rules& rules) {
    keyword.kind = FILTER_WORDS;
    keyword.words = &rules;
}

constexpr void set_rules(filter_keyword& keyword, const number_list_rules& rules) {
    keyword.kind = FILTER_NUMBERS;
    keyword.numbers = &rules;
}

// A keyword whose value kind follows from its rules.
template <typename Rules>
constexpr filter_keyword keyword_with(int id, size_t offset, int capacity, const Rules& rules,
                                      const number_rules& numbering = filter_numbers) {
    // FILTER_TEXT is a placeholder that set_rules replaces on the next line.
    filter_keyword keyword = keyword_of(id, FILTER_TEXT, offset, capacity, numbering);
    set_rules(keyword, rules);
    return keyword;
}

const char* const filter_effect_words[] = {"OFF", "THRU", "INVERT"};
const char* const trap_words[] = {"NO", "ONCE", "REPEAT"};
const char* const priority_words[] = {"NONE", "WARNING", "CRITICAL"};
// THRU comes first and is stored as 0 here, whereas effect_words gives it 1; the two lists cannot
// be exchanged.
const char* const condition_words[] = {"THRU", "CONDITIONAL"};
// The value equals the index, so it serves any list of up to three words; condition_list uses the
// first two.
const int32_t zero_one_two[] = {0, 1, 2};

const choice_rules filter_effect_choice = {filter_effect_words, zero_one_two, 3,
                                           "Line %d: [%s] EFFECT=[filter] [OFF|THRU|INVERT]"};
const choice_rules trap_choice = {trap_words, zero_one_two, 3, "Line %d: [%s] TRAP=[filter] [no|once|repeat]"};
const choice_rules led_choice = {yes_no, one_zero, 2, "Line %d: [%s] LED=[filter] [YES|NO]"};
const choice_rules buzzer_choice = {yes_no, one_zero, 2, "Line %d: [%s] BUZZER=[filter] [YES|NO]"};
const choice_rules priority_choice = {priority_words, zero_one_two, 3,
                                      "Line %d: [%s] PRIORITY=[filter] [NONE|WARNING|CRITICAL]"};
const choice_rules confirmation_choice = {yes_no, one_zero, 2, "Line %d: [%s] CONFIRMATION=[filter] [YES|NO]"};

// the unit's own text, kept as stored logs and peers match it
const word_list_rules condition_list = {condition_words, zero_one_two, 2, "Line %d: Unknown pass condition %s",
                                        "Line %d: tool many entries"};
// Same words and codes as effect_list, kept apart for its own message.
const word_list_rules feedback_effect_list = {effect_words, effect_values, 3, "Line %d: Unknown feedback effect %s",
                                              "Line %d: too many entries"};
// Filter n is stored as n - 1; -1 and 0 both mean none (-1).
const number_list_rules feedback_filter_list = {-1, FILTER_COUNT,
                                                "Line %d: Please specify a feedback filter between-1 and %d",
                                                "Line %d: Please specify a valid filter", "Line %d: too many entries",
                                                -1, -1};

// The field's offset and its number of 32-bit positions.
#define FILTER_FIELD(member) offsetof(filter_entry, member), (int)(sizeof(filter_entry::member) / sizeof(int32_t))

// Binds each FILTER keyword to a field and its rules. The macro takes offset and capacity from the
// same member, so a resized array needs no change here. Rows are found by id, so their order is
// free, but a keyword without a row would be ignored silently by parse_filter.
const filter_keyword filter_keywords[] = {
    keyword_of(KW_FILTER_DESCR, FILTER_TEXT, FILTER_FIELD(description), filter_numbers),
    keyword_with(KW_FILTER_EFFECT, FILTER_FIELD(effect), filter_effect_choice),
    keyword_with(KW_TRAP, FILTER_FIELD(trap), trap_choice),
    keyword_with(KW_LED, FILTER_FIELD(led), led_choice),
    keyword_with(KW_BUZZER, FILTER_FIELD(buzzer), buzzer_choice),
    keyword_with(KW_PRIORITY, FILTER_FIELD(priority), priority_choice),
    keyword_with(KW_CONFIRMATION, FILTER_FIELD(confirmation), confirmation_choice),
    keyword_with(KW_INPUTEFFECT, FILTER_FIELD(input_effect), effect_list),
    keyword_with(KW_TEMPERATUREEFFECT, FILTER_FIELD(temperature_effect), effect_list),
    keyword_with(KW_TEMPERATUREMODEA, FILTER_FIELD(temperature_mode_a), mode_list),
    keyword_with(KW_TEMPERATUREMODEB, FILTER_FIELD(temperature_mode_b), mode_list),
    keyword_with(KW_HUMIDITYEFFECT, FILTER_FIELD(humidity_effect), effect_list),
    keyword_with(KW_HUMIDITYMODEA, FILTER_FIELD(humidity_mode_a), mode_list),
    keyword_with(KW_HUMIDITYMODEB, FILTER_FIELD(humidity_mode_b), mode_list),
    keyword_with(KW_MAINSEFFECT, FILTER_FIELD(mains_effect), effect_list),
    keyword_with(KW_MAINSMODEA, FILTER_FIELD(mains_mode_a), mode_list),
    keyword_with(KW_MAINSMODEB, FILTER_FIELD(mains_mode_b), mode_list),
    keyword_with(KW_FEEDBACKCONDITION, FILTER_FIELD(feedback_condition), condition_list, feedback_filter_numbers),
    keyword_with(KW_FEEDBACKEFFECT, FILTER_FIELD(feedback_effect), feedback_effect_list),
    keyword_with(KW_TEMPERATURETHRESA, FILTER_FIELD(temperature_thres_a), temperature_list),
    keyword_with(KW_TEMPERATURETHRESB, FILTER_FIELD(temperature_thres_b), temperature_list),
    keyword_with(KW_HUMIDITYTHRESA, FILTER_FIELD(humidity_thres_a), humidity_a_list),
    keyword_with(KW_HUMIDITYTHRESB, FILTER_FIELD(humidity_thres_b), humidity_b_list),
    keyword_with(KW_MAINSTHRESA, FILTER_FIELD(mains_thres_a), mains_list),
    keyword_with(KW_MAINSTHRESB, FILTER_FIELD(mains_thres_b), mains_list),
    keyword_with(KW_FEEDBACKFILTER, FILTER_FIELD(feedback_filter), feedback_filter_list, feedback_filter_numbers),
    keyword_with(KW_FEEDBACKDELAY, FILTER_FIELD(feedback_delay), feedback_time_list, feedback_filter_numbers),
    keyword_with(KW_FEEDBACKHOLD, FILTER_FIELD(feedback_hold), feedback_time_list, feedback_filter_numbers),
    keyword_of(KW_REACTIVATION, FILTER_SECONDS, FILTER_FIELD(reactivation), feedback_filter_numbers),
};

#undef FILTER_FIELD

// "n seconds": one number, nothing after n leaves the field as it was.
void store_seconds(int32_t* field, const char* rest, int line) {
    rest = skip_space(rest);
    // An empty value is accepted without a message, whereas text that is no number is reported
    // below.
    if (*rest == '\0')
        return;
    char* end;
    errno = 0;
    // Only the first number counts; whatever follows it is ignored.
    long seconds = strtol(rest, &end, 10);
    if (end == rest)
        log_console("Line %d: Please specify a valid filter", line);
    else if (errno == ERANGE || seconds < 0 || seconds > max_feedback_seconds)
        // the unit's own text, kept as stored logs and peers match it
        log_console("Line %d: Please specify a confirm interval between0 and %d", line, max_feedback_seconds);
    else
        *field = (int32_t)seconds;
}

void parse_filter(sysconfig* config, int id, char* value, const line_context& at) {
    const filter_keyword* keyword = nullptr;
    // Runs through the whole table without stopping, which is harmless because no id appears
    // twice.
    for (const filter_keyword& row : filter_keywords)
        if (row.id == id)
            keyword = &row;
    if (!keyword)
        return;
    const char* rest;
    int n = leading_number(value, *keyword->numbering, &rest, at.line);
    if (n < 0)
        return;
    // A char pointer, because the table's offsets are in bytes.
    char* record = reinterpret_cast<char*>(&config->filters[n]);
    // Meant for the 32-bit fields; the text kind below goes by the byte address instead.
    int32_t* field = reinterpret_cast<int32_t*>(record + keyword->offset);
    switch (keyword->kind) {
    case FILTER_TEXT:
        store_description(record + keyword->offset, rest, at.line);
        break;
    case FILTER_CHOICE: {
        const choice_rules& rules = *keyword->choice;
        char word[CONFIG_VALUE_MAX + 1];
        copy_word(word, rest);
        // Gets a copy because match_word upper-cases its text; rest still points into the original
        // value.
        store_choice(field, word, rules.words, rules.values, rules.count, rules.message, at);
        break;
    }
    case FILTER_WORDS:
        store_word_list(field, keyword->capacity, rest, *keyword->words, at.line);
        break;
    case FILTER_NUMBERS:
        // For "FEEDBACKFILTER=2 5", leading_number returns 1 and the 5 becomes 5 - 1 = 4 in the
        // first position of filters[1]. A 0 or -1 there would give -1 or -2, and the lower limit
        // makes both -1.
        store_number_list(field, keyword->capacity, rest, *keyword->numbers, at.line);
        break;
    case FILTER_SECONDS:
        store_seconds(field, rest, at.line);
        break;
    }
}

}  // namespace

// The lexer also calls this to count the known sections of a text, so a new row in section_table
// changes what check_config_file accepts.
int find_section(const char* section) {
    for (const section_row* row = section_table; row->name; row++)
        if (strcmp(row->name, section) == 0)
            return row->id;
    return 0;
}

// The section is looked up first because the keyword alone can be ambiguous; an unknown section
// therefore makes each keyword in it unknown.
int find_keyword(const char* keyword, const char* section) {
    int section_id = find_section(section);
    if (section_id == 0)
        return 0;
    for (const keyword_row* row = keyword_table; row->keyword; row++)
        if (row->section == section_id && strcmp(row->keyword, keyword) == 0)
            return row->id;
    return 0;
}

void parse_config_line(const char* section, const char* keyword, char* value, int line, int network) {
    int id = find_keyword(keyword, section);
    // Only this line is skipped; the lexer goes on with the next one.
    if (id == 0) {
        log_console("Line %d :Unknown command or section [%s] %s", line, section, keyword);
        return;
    }
    // Read anew for every line, so the values go to whichever area the pointer names at that
    // moment. check_config_file depends on this when it points config_memory at its scratch area.
    sysconfig* config = config_memory;
    const line_context at = {line, section};
    // The tests run by rising id, and each one relies on the earlier ones having taken the lower
    // ids. The channel descriptions have to come before the output test, because KW_INPUT_DESCR is
    // 22 and would also satisfy id <= KW_OUTPUT_LOGIC, which is 26.
    if (id >= KW_USER && id <= KW_AUX)
        parse_general(config, id, value, at);
    else if (id <= KW_OPENERTIME)
        parse_chipcard_reader(config, id, value, at);
    else if (id <= KW_BROADCAST)
        parse_ethernet(config, id, value, network, at);
    else if (id <= KW_REBOOT)
        parse_snmp(config, id, value, at);
    else if (id == KW_INPUT_DESCR || (id >= KW_TEMPERATURE_DESCR && id <= KW_MAINS_DESCR))
        parse_channel_description(config, id, value, at);
    else if (id <= KW_OUTPUT_LOGIC)
        parse_output(config, id, value, at);
    else if ((id >= KW_FILTER_DESCR && id <= KW_FEEDBACKEFFECT) || id == KW_CONFIRMATION || id == KW_REACTIVATION)
        parse_filter(config, id, value, at);
    else
        log_console("command %s in section %s not implemented", keyword, section);
}
