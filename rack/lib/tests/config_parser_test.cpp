// Configuration lines to the fields they change and the messages they log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "rack/lib/config_defaults.h"
#include "rack/lib/config_file.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/tests/console_capture.h"

namespace {

// Copies the four bytes first, as the field need not be aligned for an in_addr. inet_ntoa reuses
// one static buffer, so the result is turned into a string before the next call can overwrite it.
std::string dotted(const uint8_t* address) {
    struct in_addr in;
    memcpy(&in, address, 4);
    return inet_ntoa(in);
}

// A text and a read position, passed to the parser as its opaque context. The text is borrowed and
// must outlive the parse.
struct text_source {
    const std::string* text;
    size_t position;
};

int next_text_byte(void* context) {
    text_source* source = static_cast<text_source*>(context);
    if (source->position >= source->text->size())
        return -1;
    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would become -1 and look
    // like the end of the text.
    return (unsigned char)(*source->text)[source->position++];
}

// Feeds text from memory through parse_config_stream into an area filled with defaults. parse()
// returns what was logged and leaves the parser's own result in result_, so a test can check
// fields, messages and outcome separately.
class ConfigParser : public ::testing::Test {
protected:
    void SetUp() override {
        // Besides giving known content this frees the lock. KeywordTable and LineSyntax call SetUp
        // again for each of their rows, so it must also restore an area that has already been
        // used.
        memset(config_.get(), 0, sizeof(sysconfig));
        config_memory = config_.get();
        status_memory = nullptr;
        init_config_defaults(1);
    }
    void TearDown() override { config_memory = nullptr; }

    // Parses a whole text (lines ended by line feeds) and returns the console's text.
    std::string parse(const std::string& text, int network = 1) {
        // A new capture for each call, so the returned text holds the messages of this parse
        // alone.
        ConsoleCapture console;
        text_source source = {&text, 0};
        result_ = parse_config_stream(next_text_byte, &source, network);
        return console.text();
    }
    sysconfig& c() { return *config_; }

    std::unique_ptr<sysconfig> config_ = std::make_unique<sysconfig>();
    // 0 after the text was read to its end, -1 after a read error.
    int result_ = 0;
};

// The frame the console log puts around a message. Some messages already end in "\r\n" themselves,
// and those then appear with two line ends.
std::string line(const std::string& text) { return "\rvigild: " + text + "\r\n"; }

struct Case {
    const char* text;                                // file text, after "[SECTION]\n" when given
    const char* section;
    std::function<bool(const sysconfig&)> check;     // fields after the text
    // The complete output, not an extract: an empty string demands that nothing was logged.
    std::string messages;                            // console text
};

TEST_F(ConfigParser, KeywordTable) {
    // Rows with bad input check two things, the exact message and that the field keeps its default
    // or takes the stated replacement. The spelling of the messages is compared letter by letter,
    // oddities included.
    const Case cases[] = {
        // GENERAL
        {"NAME=Rack 42\n", "GENERAL", [](const sysconfig& c) { return std::string(c.name) == "Rack 42"; }, ""},
        {"NAME= padded \r\n", "GENERAL", [](const sysconfig& c) { return std::string(c.name) == " padded \r"; }, ""},
        {"NAME=" "0123456789012345678901234567890123456789012345678901234567890123456789\n", "GENERAL",
         [](const sysconfig& c) { return strlen(c.name) == 64 && c.name[63] == '3'; },
         line("3: Nodename too long, truncating")},
        {"CONTACT=" "0123456789012345678901234567890123456789012345678901234567890123X\n", "GENERAL",
         [](const sysconfig& c) { return strlen(c.contact) == 64; }, line("3: contact too long, truncating")},
        {"LOCATION=" "0123456789012345678901234567890123456789012345678901234567890123\n", "GENERAL",
         [](const sysconfig& c) { return strlen(c.location) == 64 && c.location[64] == '\0'; }, ""},
        {"MESSAGE-LOG=yes\n", "GENERAL", [](const sysconfig& c) { return c.message_log == 1; }, ""},
        {"MESSAGE-LOG=YES \n", "GENERAL", [](const sysconfig& c) { return c.message_log == 0; },
         line("Line 3: [GENERAL] message-log=[yes|no]") + line(" ignored")},
        {"LOGDEST=10.0.0.9\nLOGDEST=10.0.0.10\n", "GENERAL",
         [](const sysconfig& c) {
             // LOGDEST appends instead of overwriting, so the second address lands at index 1. An
             // invalid address, as in the next row, adds no entry.
             return c.log_destination_count == 2 && dotted(c.log_destinations[1]) == "10.0.0.10";
         },
         ""},
        {"LOGDEST=10.0.0.999\n", "GENERAL", [](const sysconfig& c) { return c.log_destination_count == 0; },
         line("Line 3: [GENERAL] ip address 10.0.0.999 is invalid.")},
        {"AUX=1\n", "GENERAL",
         [](const sysconfig& c) {
             // The line sets the requested device and leaves id, the current one, at 0. Asking for
             // the chipcard reader also renames the fourth output, which AUX=2 doesn't do.
             return c.aux.requested_id == 1 && c.aux.id == 0 &&
                    std::string(c.outputs[3].description) == "Door Opener (Chipcard Reader)";
         },
         ""},
        {"AUX=2\n", "GENERAL",
         [](const sysconfig& c) { return c.aux.requested_id == 2 && std::string(c.outputs[3].description) == "Output 4"; },
         ""},
        {"AUX=4\n", "GENERAL", [](const sysconfig& c) { return c.aux.requested_id == 0; },
         line("3: Unknown AUX device, setting to <no device>")},
        // CHIPCARDREADER
        {"OPENERLOGIC=make\nOPENERTIME=30\n", "CHIPCARDREADER",
         [](const sysconfig& c) { return c.reader.opener_logic == 1 && c.reader.opener_time == 30; }, ""},
        {"OPENERLOGIC=open\n", "CHIPCARDREADER", [](const sysconfig& c) { return c.reader.opener_logic == 0; },
         line("Line 3: [CHIPCARDREADER] logic=[break|make]") + line(" ignored")},
        {"OPENERTIME=31\n", "CHIPCARDREADER", [](const sysconfig& c) { return c.reader.opener_time == 3; },
         line("3: Invalid time 31 sec. Setting to default 3 sec.")},
        // ETHERNET
        {"STATE=up\nIP=192.168.5.10\nNETMASK=255.255.255.0\nGATEWAY=192.168.5.1\nBROADCAST=192.168.5.255\n",
         "ETHERNET",
         [](const sysconfig& c) {
             // The default is bootp 1; giving an IP line is enough to switch it to 0.
             return c.interface_state == 1 && c.bootp == 0 && dotted(c.ip_address) == "192.168.5.10" &&
                    dotted(c.netmask) == "255.255.255.0" && dotted(c.gateway) == "192.168.5.1" &&
                    dotted(c.broadcast_address) == "192.168.5.255";
         },
         ""},
        {"STATE=sideways\n", "ETHERNET", [](const sysconfig& c) { return c.interface_state == 0; },
         line("Line 3: [ETHERNET] state=[up|down]") + line(" ignored")},
        {"IP=bad\nNETMASK=bad\nGATEWAY=bad\nBROADCAST=bad\n", "ETHERNET",
         [](const sysconfig& c) {
             // An unreadable address here is replaced by a built-in one, unlike LOGDEST, where the
             // entry is dropped. bootp still goes to 0, since the IP line was present even though
             // its value was bad.
             return c.bootp == 0 && dotted(c.ip_address) == "10.0.0.1" && dotted(c.netmask) == "255.255.255.0" &&
                    dotted(c.gateway) == "10.0.0.2" && dotted(c.broadcast_address) == "10.255.255.255";
         },
         line("Line 3: [ETHERNET] ip address bad is invalid. Using default") +
             line("Line 4: [ETHERNET] ip address bad is invalid. Using default") +
             line("Line 5: [ETHERNET] gateway address bad is invalid. Using default") +
             line("Line 6: [ETHERNET] broadcast address bad is invalid. Using default")},
        // SNMP
        {"READ-COMMUNITY=public\nWRITE-COMMUNITY=private\nTRAP-COMMUNITY=traps\nTRAPDEST=10.9.9.9\n"
         "AUTHTRAPS=yes\nSNMP-ACCESS=write\nREBOOT=YES\n",
         "SNMP",
         [](const sysconfig& c) {
             // Each of these words becomes 1; with a word that isn't known, as in SNMP-ACCESS=all
             // further down, the field stays 0.
             return std::string(c.read_community) == "public" && std::string(c.write_community) == "private" &&
                    std::string(c.trap_community) == "traps" && c.trap_destination_count == 1 &&
                    c.auth_traps == 1 && c.snmp_access == 1 && c.reboot == 1;
         },
         ""},
        {"READ-COMMUNITY=" "0123456789012345678901234567890123\n", "SNMP",
         [](const sysconfig& c) { return strlen(c.read_community) == 32; },
         line("3: community too long, truncating")},
        {"SNMP-ACCESS=all\nAUTHTRAPS=maybe\nREBOOT=2\n", "SNMP", [](const sysconfig& c) { return c.snmp_access == 0; },
         line("Line 3: [SNMP] snmp_access=[write|read-only]") + line("Line 4: [SNMP] authtraps=[yes|no]") +
             line(" ignored") + line("Line 5: [SNMP] reboot=[yes|no]") + line(" ignored")},
        // TELNET has no keywords
        {"PORT=23\n", "TELNET", [](const sysconfig&) { return true; },
         line("Line 3 :Unknown command or section [TELNET] PORT")},
        // INPUT, TEMPERATURE, HUMIDITY, MAINS
        {"DESCR=3 door contact left\n", "INPUT",
         [](const sysconfig& c) { return std::string(c.inputs[2].description) == "door contact left"; }, ""},
        {"DESCR=15 x\nDESCR=x\n", "INPUT", [](const sysconfig&) { return true; },
         line("Line 3: Input number must be between 1 and 14") + line("Line 4: Need an input number first")},
        {"DESCR=1 " "0123456789012345678901234567890123\n", "INPUT",
         [](const sysconfig& c) { return strlen(c.inputs[0].description) == 32; },
         line("Line 3: Description too long, truncating")},
        {"DESCR=4 rear\nDESCR=5 x\n", "TEMPERATURE",
         [](const sysconfig& c) { return std::string(c.temperatures[3].description) == "rear"; },
         line("Line 4: Input number must be between 1 and 4")},
        {"DESCR=x\n", "HUMIDITY", [](const sysconfig&) { return true; }, line("Line 3: Need an humidity number first")},
        {"DESCR=3 L3\nDESCR=4 L4\n", "MAINS",
         [](const sysconfig& c) { return std::string(c.mains[2].description) == "L3"; },
         line("Line 4: Input number must be between 1 and 3")},
        // OUTPUT
        {"DESCR=2 Fan\nEFFECT=2 invert\nLOGIC=2 or\nFILTER=2  1 0 1\n", "OUTPUT",
         [](const sysconfig& c) {
             // Numbers in the file count from 1, so output 2 is index 1.
             const output_record& o = c.outputs[1];
             // INVERT is 3 for an output but 2 for a filter's inputs, because outputs have ON as
             // an additional choice. The double space before the filter list does no harm, and
             // positions the list doesn't reach stay 0.
             return std::string(o.description) == "Fan" && o.effect == 3 && o.logic == 1 && o.filter[0] == 1 &&
                    o.filter[1] == 0 && o.filter[2] == 1 && o.filter[3] == 0;
         },
         ""},
        {"EFFECT=2 blink\nLOGIC=2 xor\nEFFECT=x\nLOGIC=5 OR\n", "OUTPUT",
         [](const sysconfig& c) { return c.outputs[1].effect == 0 && c.outputs[1].logic == 0; },
         line("Line 3: [OUTPUT] EFFECT=[output] [OFF|ON|THRU|INVERT]") + line(" ignored  blink") +
             line("Line 4: [OUTPUT] EFFECT=[output].LOGIC  [AND|OR]") + line(" ignored  xor") +
             line("Line 5: Need a output number first") + line("Line 6: Output number must be between 1 and 4")},
        {"FILTER=1 1 13 1 x 1\n", "OUTPUT",
         [](const sysconfig& c) {
             // The first 1 is the output number and the rest are filter flags. 13 isn't a valid
             // flag and costs just its own position, so the 1 behind it still lands at index 2;
             // the x isn't a number and leaves index 3 at 0.
             return c.outputs[0].filter[0] == 1 && c.outputs[0].filter[1] == 0 && c.outputs[0].filter[2] == 1 &&
                    c.outputs[0].filter[3] == 0;
         },
         line("Line 3: Unknown filter mode  1 x 1") + line("Line 3: Please sepcify a valid Output")},
        {"FILTER=1 1 1 1 1 1 1 1 1 1 1 1 1 1\n", "OUTPUT", [](const sysconfig& c) { return c.outputs[0].filter[11] == 1; },
         line("Line 3: too many entries")},
        // FILTER
        {"DESCR=12 Smoke\nEFFECT=12 thru\nTRAP=12 repeat\nLED=12 yes\nBUZZER=12 YES\nPRIORITY=12 critical\n"
         "CONFIRMATION=12 yes\nREACTIVATION=12 600\n",
         "FILTER",
         [](const sysconfig& c) {
             // Filter 12 is the last one, at index 11.
             const filter_entry& f = c.filters[11];
             // The words are matched without regard to case: "thru" and "YES" both work. Choices
             // are numbered in the order the usage messages list them, so REPEAT and CRITICAL are
             // 2.
             return std::string(f.description) == "Smoke" && f.effect == 1 && f.trap == 2 && f.led == 1 &&
                    f.buzzer == 1 && f.priority == 2 && f.confirmation == 1 && f.reactivation == 600;
         },
         ""},
        {"EFFECT=1 on\nTRAP=1 always\nLED=1 on\nBUZZER=1 loud\nPRIORITY=1 high\nCONFIRMATION=1 ok\n", "FILTER",
         [](const sysconfig& c) { return c.filters[0].effect == 0 && c.filters[0].trap == 0; },
         line("Line 3: [FILTER] EFFECT=[filter] [OFF|THRU|INVERT]") + line(" ignored") +
             line("Line 4: [FILTER] TRAP=[filter] [no|once|repeat]") + line(" ignored") +
             line("Line 5: [FILTER] LED=[filter] [YES|NO]") + line(" ignored") +
             line("Line 6: [FILTER] BUZZER=[filter] [YES|NO]") + line(" ignored") +
             line("Line 7: [FILTER] PRIORITY=[filter] [NONE|WARNING|CRITICAL]") + line(" ignored") +
             line("Line 8: [FILTER] CONFIRMATION=[filter] [YES|NO]") + line(" ignored")},
        {"LED=x\nLED=13 YES\nFEEDBACKDELAY=13 1\nREACTIVATION=0 1\n", "FILTER", [](const sysconfig&) { return true; },
         line("Line 3: Need a filter number first") + line("Line 4: Filter number must be between 1 and 12") +
             line("Line 5: Filter must be between 1 and 12") + line("Line 6: Filter must be between 1 and 12")},
        {"INPUTEFFECT=2 THRU OFF INVERT\n", "FILTER",
         [](const sysconfig& c) {
             // Words fill the positions from the left, starting with input 1 at index 0. OFF must
             // be written to skip an input, while inputs past the end of the list keep their
             // default.
             const filter_entry& f = c.filters[1];
             return f.input_effect[0] == 1 && f.input_effect[1] == 0 && f.input_effect[2] == 2 &&
                    f.input_effect[3] == 0 && f.input_effect[13] == 0;
         },
         ""},
        {"INPUTEFFECT=2 THRUINVERT thru OFF\n", "FILTER",
         [](const sysconfig& c) { return c.filters[1].input_effect[0] == 1 && c.filters[1].input_effect[1] == 2; },
         line("Line 3: Unknown filter effect thru OFF")},
        {"TEMPERATUREEFFECT=1 THRU THRU THRU THRU THRU\n", "FILTER",
         [](const sysconfig& c) { return c.filters[0].temperature_effect[3] == 1; }, line("Line 3: too many entries")},
        {"TEMPERATUREMODEA=1 GREATER LESS\nHUMIDITYMODEB=1 OFF BIGGER\nMAINSMODEB=1 LESS LESS LESS\n", "FILTER",
         [](const sysconfig& c) {
             // GREATER is stored as 1 and LESS as 2, the same for temperature and mains.
             const filter_entry& f = c.filters[0];
             return f.temperature_mode_a[0] == 1 && f.temperature_mode_a[1] == 2 && f.mains_mode_b[2] == 2;
         },
         line("Line 4: Unknown thres mode BIGGER")},
        {"TEMPERATURETHRESA=1 25 200 30\n", "FILTER",
         [](const sysconfig& c) {
             // 200 is above the limit of 150, so position 1 keeps its default of 40. The position
             // is still used up, which puts the 30 at index 2 and not at index 1.
             const filter_entry& f = c.filters[0];
             return f.temperature_thres_a[0] == 25 && f.temperature_thres_a[1] == 40 &&
                    f.temperature_thres_a[2] == 30 && f.temperature_thres_a[3] == 40;
         },
         line("Line 3: Please specify a temperature between-80 and +150 degrees")},
        {"TEMPERATURETHRESB=1 -80 x\nHUMIDITYTHRESA=1 96\nHUMIDITYTHRESB=1 100 y\nMAINSTHRESA=1 501 z\n", "FILTER",
         [](const sysconfig& c) {
             // Both limits are themselves allowed: -80 and 100 are stored. The a threshold for
             // humidity ends at 95 already, so 96 is refused there while 100 passes for b.
             return c.filters[0].temperature_thres_b[0] == -80 && c.filters[0].humidity_thres_b[0] == 100;
         },
         line("Line 3: Please sepcify a valid temperature") +
             line("Line 4: Please specify a humidity between0 and 95 percent") +
             line("Line 5: Please sepcify a valid humidity") +
             line("Line 6: Please specify a voltage between0 and 500 volts") +
             line("Line 6: Please sepcify a valid voltage")},
        {"HUMIDITYTHRESA=1 x\nMAINSTHRESB=1 1 2 3 4\n", "FILTER", [](const sysconfig& c) { return c.filters[0].mains_thres_b[2] == 3; },
         line("Line 3: Please specify a valid humidity") + line("Line 4: too many entries")},
        {"FEEDBACKFILTER=4 0 5\n", "FILTER",
         [](const sysconfig& c) { return c.filters[3].feedback_filter[0] == -1 && c.filters[3].feedback_filter[1] == 4; },
         ""},
        {"FEEDBACKFILTER=4 -1 13\n", "FILTER",
         [](const sysconfig& c) { return c.filters[3].feedback_filter[0] == -1 && c.filters[3].feedback_filter[1] == -1; },
         line("Line 3: Please specify a feedback filter between-1 and 12")},
        {"FEEDBACKDELAY=1 864000 864001\nFEEDBACKHOLD=1 5 6 7\nFEEDBACKCONDITION=1 CONDITIONAL THRU THRU\n"
         "FEEDBACKEFFECT=1 INVERT bad\nFEEDBACKDELAY=1 q\n",
         "FILTER",
         [](const sysconfig& c) {
             // 864000 is accepted and 864001 isn't, so the second delay stays 0. There are two
             // feedback positions: of 5, 6 and 7 the 6 ends up at index 1, and the 7 gives a
             // message.
             const filter_entry& f = c.filters[0];
             // CONDITIONAL is 1 and THRU is 0. The bad second effect doesn't undo INVERT, which
             // was already stored as 2.
             return f.feedback_delay[0] == 864000 && f.feedback_delay[1] == 0 && f.feedback_hold[1] == 6 &&
                    f.feedback_condition[0] == 1 && f.feedback_condition[1] == 0 && f.feedback_effect[0] == 2;
         },
         line("Line 3: Please specify a feedback interval between0 and 864000") + line("Line 4: tool many entries") +
             line("Line 5: tool many entries") + line("Line 6: Unknown feedback effect bad") +
             line("Line 7: Please specify a valid filter")},
        {"FEEDBACKCONDITION=1 MAYBE\nREACTIVATION=1\nREACTIVATION=1 x\nREACTIVATION=1 864001\n", "FILTER",
         [](const sysconfig& c) { return c.filters[0].reactivation == 0; },
         line("Line 3: Unknown pass condition MAYBE") + line("Line 5: Please specify a valid filter") +
             line("Line 6: Please specify a confirm interval between0 and 864000")},
    };
    for (const Case& c : cases) {
        // All rows share one test, so the area is brought back to defaults by hand; otherwise the
        // fields and list counts of one row would spill into the next.
        SetUp();
        std::string text = std::string("; line 1 is a comment\n[") + c.section + "]\n" + c.text;
        std::string messages = parse(text);
        // Fields and messages are checked separately with the row's text as the label, so a
        // failure points to its row and the remaining rows still run.
        EXPECT_TRUE(c.check(*config_)) << c.text;
        EXPECT_EQ(messages, c.messages) << c.text;
    }
}

TEST_F(ConfigParser, UserLines) {
    // Seven lines, each with its own ending: alice is complete, bob has neither right nor key,
    // carol's key is too long, dave has no password, the next two exceed 16 characters in name or
    // password, and frank has an unknown right.
    std::string messages = parse(
        "[GENERAL]\n"
        "USER=alice Secret1 write ab12cd34\n"
        "USER=bob pw\n"
        "USER=carol pw2 WRITE toolongkey9\n"
        "USER=dave\n"
        "USER=abcdefghijklmnopq pw\n"
        "USER=erin 12345678901234567 read\n"
        "USER=frank pw3 admin k1   \n");
    // alice, bob, carol and frank remain. They fill the slots without gaps, so frank is at index 3
    // although three lines before his were dropped.
    EXPECT_EQ(c().user_count, 4);
    EXPECT_STREQ(c().users[0].name, "alice");
    EXPECT_STREQ(c().users[0].password, "Secret1");
    EXPECT_EQ(c().users[0].write_right, 1);
    // Keys are stored in upper case, however they were typed.
    EXPECT_STREQ(c().users[0].key, "AB12CD34");
    EXPECT_STREQ(c().users[1].name, "bob");
    EXPECT_EQ(c().users[1].write_right, 0);
    EXPECT_STREQ(c().users[1].key, "");
    EXPECT_STREQ(c().users[2].name, "carol");
    EXPECT_EQ(c().users[2].write_right, 1);
    EXPECT_STREQ(c().users[2].key, "") << "a key longer than 8 is dropped";
    EXPECT_STREQ(c().users[3].name, "frank");
    // The word "admin" isn't known and gives the lesser right, reading, without a message.
    EXPECT_EQ(c().users[3].write_right, 0);
    // The key is in upper case and without the blanks that followed it in the line.
    EXPECT_STREQ(c().users[3].key, "K1");
    // dave's line is dropped without a message. The name that is too long is echoed together with
    // its password, while the password that is too long isn't shown.
    EXPECT_EQ(messages, line("Chipcard key can't be more than ICC_CRCSTRLEN") + line("ignoring") +
                            line("Usernames can't be more than USERLEN") +
                            line("User abcdefghijklmnopq pw ignored\r\n") +
                            line("Passwords can't be more than PASSLEN") + line("ignoring"));
}

TEST_F(ConfigParser, ThirteenthUserIsDropped) {
    std::string text = "[GENERAL]\n";
    // Creates user0 to user12; the first twelve fill the list and user12 finds no slot.
    for (int i = 0; i < 13; i++)
        text += "USER=user" + std::to_string(i) + " pw\n";
    std::string messages = parse(text);
    EXPECT_EQ(c().user_count, 12);
    EXPECT_STREQ(c().users[11].name, "user11");
    // Two messages for one dropped user: the list is full, and which name was lost.
    EXPECT_EQ(messages, line("Can't allocate additional space for users\r\n") + line("User user12 not registered\r\n"));
}

TEST_F(ConfigParser, NetworkFlagZeroKeepsTheAddresses) {
    std::string messages = parse("[ETHERNET]\nIP=10.5.5.5\nNETMASK=bad\nGATEWAY=10.5.5.1\nBROADCAST=bad\n", 0);
    // With the flag at 0 the address lines aren't even checked, so "bad" draws no complaint and
    // bootp keeps its default of 1.
    EXPECT_EQ(messages, "");
    EXPECT_EQ(c().bootp, 1);
    EXPECT_EQ(dotted(c().ip_address), "0.0.0.0");
    EXPECT_EQ(dotted(c().gateway), "0.0.0.0");
}

TEST_F(ConfigParser, AppendingKeywordsStopAtEight) {
    std::string text = "[SNMP]\n";
    for (int i = 1; i <= 9; i++)
        text += "TRAPDEST=10.0.0." + std::to_string(i) + "\n";
    // Unlike a thirteenth user, the ninth destination disappears without a message.
    EXPECT_EQ(parse(text), "");
    EXPECT_EQ(c().trap_destination_count, 8);
    // The last slot holds the eighth address, so the ninth didn't overwrite it.
    EXPECT_EQ(dotted(c().trap_destinations[7]), "10.0.0.8");
}

TEST_F(ConfigParser, LineSyntax) {
    // The rows sit on the edges of the line splitter. A keyword may have 32 characters, so 33 are
    // refused; a value may have 160, so with 160 the line gets through and is cut by the limit of
    // NAME instead. Behind a header, blanks are skipped and every other character gives its own
    // message, hence two for "x;". Section names depend on case, and a blank before = counts as
    // part of the keyword.
    struct SyntaxCase {
        std::string text;
        std::string messages;
    } cases[] = {
        {"NAME=before any header\n", line("Line 1 :Unknown command or section [] NAME")},
        {"  \t\n   ; indented comment\n[GENERAL]   \nNAME=ok\n", ""},
        {"[GENERAL] x;\nNAME=ok\n", line("Line 1: Ignoring trailing garbage") + line("Line 1: Ignoring trailing garbage")},
        {"[general]\nNAME=x\n", line("Line 2 :Unknown command or section [general] NAME")},
        {"[GENERAL]\n" + std::string(33, 'K') + "=1\nNAME=ok\n", line("Line 2: command name too long. Skipping")},
        {"[GENERAL]\nNAME=" + std::string(161, 'v') + "\nNAME=ok\n", line("Line 2: line too long")},
        {"[GENERAL]\nNAME=" + std::string(160, 'v') + "\n", line("2: Nodename too long, truncating")},
        {"[GENERAL]\nNAME =x\n", line("Line 2 :Unknown command or section [GENERAL] NAME ")},
        {"[GENERAL]\nNAME=ok\nNAME=lost without line feed", ""},
        {"[GENERAL]\nNAME=ok\nNAME=after a zero\n" + std::string(1, '\0') + "NAME=never\n", ""},
    };
    for (const SyntaxCase& c : cases) {
        SetUp();
        EXPECT_EQ(parse(c.text), c.messages) << c.text;
        // Skipped lines and a zero byte aren't failures: the zero ends the text like its normal
        // end, and the result stays 0.
        EXPECT_EQ(result_, 0);
    }
    // SetUp runs before every row, so this is the state after the last one: the line before the
    // zero byte took effect and the one behind it was never read.
    EXPECT_STREQ(c().name, "after a zero");
}

// A section name over 32 bytes: the line is skipped and the keywords under
// it belong to no known section; the program goes on.
TEST_F(ConfigParser, LongSectionNameSkipsItsKeywords) {
    // 40 characters, eight more than a section name may have.
    std::string name(40, 'S');
    std::string messages = parse("[GENERAL]\nNAME=kept\n[" + name + "]\nNAME=lost\n[SNMP]\nREBOOT=YES\n");
    // The long header still closes the GENERAL section. If the parser stayed in it, NAME=lost
    // would overwrite this value.
    EXPECT_STREQ(c().name, "kept");
    EXPECT_EQ(c().reboot, 1);
    // The second message shows the first 32 characters of the name, which is what was kept of it
    // and matches no known section.
    EXPECT_EQ(messages, line("Line 3: Can't read section name, too long") +
                            line("Line 4 :Unknown command or section [" + std::string(32, 'S') + "] NAME"));
}

// A read error (here a byte of value 1) keeps what came before and ends reading.
TEST_F(ConfigParser, ReadErrorKeepsWhatWasParsed) {
    // The bad byte comes in the middle of the LOCATION line. That line is never completed, so the
    // field keeps its factory value, and CONTACT behind it isn't reached.
    std::string messages = parse("[GENERAL]\nNAME=kept\nLOCATION=x\x01y\nCONTACT=never\n");
    EXPECT_EQ(result_, -1);
    EXPECT_STREQ(c().name, "kept");
    EXPECT_STREQ(c().location, "Zetrak");
    EXPECT_EQ(messages, line("Line 3: Read returned an error"));
}

TEST_F(ConfigParser, LookupTables) {
    // The lookups return numbers from 1 up, which leaves 0 free for "not found". Upper and lower
    // case matter, so "Filter" isn't found.
    EXPECT_EQ(find_section("GENERAL"), 1);
    EXPECT_EQ(find_section("FILTER"), 11);
    EXPECT_EQ(find_section("Filter"), 0);
    // The same keyword has a different number in each section, so the pair of both names decides
    // and not the keyword alone.
    EXPECT_EQ(find_keyword("DESCR", "INPUT"), 22);
    EXPECT_EQ(find_keyword("DESCR", "OUTPUT"), 23);
    EXPECT_EQ(find_keyword("DESCR", "FILTER"), 30);
    EXPECT_EQ(find_keyword("REACTIVATION", "FILTER"), 59);
    EXPECT_EQ(find_keyword("CONFIRMATION", "FILTER"), 58);
    // USER is valid in GENERAL, but that doesn't help in another section, known or not: both give
    // 0.
    EXPECT_EQ(find_keyword("USER", "SNMP"), 0);
    EXPECT_EQ(find_keyword("USER", "NOSUCH"), 0);
}

}  // namespace
