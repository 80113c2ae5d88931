// The agent's record, community check and handlers in one process, under a
// two-byte enterprise number (the e2e test runs the build's), with the areas
// in this process's memory and the library's own object table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "rack/lib/config_defaults.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/tests/console_capture.h"
#include "rack/lib/tests/virtual_clock.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/mib_object.h"
#include "rack/vigild/snmp/snmp_agent.h"

namespace {

// 9999 encodes in two bytes: .10 objects are 11, 13 and 14 bytes long.
const bool two_byte_enterprise = (enterprise_number = 9999, true);

// Static storage, because the handlers reach the areas through the global config_memory and
// status_memory. A test can therefore plant a field here directly and read back what a set handler
// stored.
sysconfig config_area;
sysstat status_area;
// Written inside signal handlers and read by the tests, hence volatile sig_atomic_t. SetUp brings
// both back to zero.
volatile sig_atomic_t hups, powers;

// Registration happens once for the suite, while the areas, the agent's record and the signal
// counters are rebuilt before every test. The helpers turn an OID tail into the registered object
// and call its handlers directly, with no packet or community check in between.
class AgentTest : public ::testing::Test {
protected:
    // Belongs here and not in SetUp because register_mib_groups returns 0 when called again. The
    // enterprise number is assigned during static initialization, so it is already in place when
    // the OIDs are registered.
    static void SetUpTestSuite() {
        ASSERT_TRUE(two_byte_enterprise);
        config_memory = &config_area;
        status_memory = &status_area;
        // The default action of SIGHUP and SIGPWR ends the process, so both need a handler before
        // a test makes the agent signal.
        signal(SIGHUP, [](int) { hups = hups + 1; });
        signal(SIGPWR, [](int) { powers = powers + 1; });
        ASSERT_EQ(mib2_init(), 0);
        ASSERT_EQ(replace_system_callbacks(), 1);
        ASSERT_EQ(register_mib_groups(), 1);
    }

    void SetUp() override {
        memset(&config_area, 0, sizeof config_area);
        memset(&status_area, 0, sizeof status_area);
        init_config_defaults(1);
        strcpy(config_area.read_community, "public");
        strcpy(config_area.write_community, "private");
        config_area.snmp_access = 1;
        // Runs after the fields are filled, since it builds snmp_config from the configuration
        // area. A test that later changes such a field has to call it again to see the change in
        // the record.
        ASSERT_EQ(snmp_agent_init(), 0);
        hups = powers = 0;
    }

    // The tail starts with its own dot and continues below .10. Null means that the text could not
    // be encoded or that no object is registered under it, and some tests expect exactly that.
    static snmp_object* object(const std::string& tail) {
        uint8_t bytes[SNMP_OID_MAX_BYTES];
        int length = snmp_str2oid(bytes, ("1.3.6.1.4.1.9999.10" + tail).c_str());
        return length > 0 ? mib_find_oid(length, bytes) : nullptr;
    }
    // The .0 is the instance of a scalar. The tests use 4 for the contact, 5 for the name and 6
    // for the location.
    static snmp_object* system_object(int n) {
        uint8_t bytes[SNMP_OID_MAX_BYTES];
        int length = snmp_str2oid(bytes, ("1.3.6.1.2.1.1." + std::to_string(n) + ".0").c_str());
        return mib_find_oid(length, bytes);
    }

    // A missing object or one without a set handler gives -1, which differs from the SNMP error
    // statuses, so a wrong tail shows up as a failed comparison and not as a null call.
    static int set_integer(const std::string& tail, int32_t value) {
        snmp_object* o = object(tail);
        return o && o->set ? o->set(o, &value, sizeof value) : -1;
    }
    // The length goes in separately and leaves out the terminating zero, so the handler has to go
    // by the length to find the end of the text.
    static int set_text(snmp_object* o, const std::string& text) {
        return o && o->set ? o->set(o, text.c_str(), (int)text.size()) : -1;
    }
    static int set_text(const std::string& tail, const std::string& text) { return set_text(object(tail), text); }
    // EXPECT does not leave the function, so the null checks are needed. After a failure the
    // zeroed result makes this return 0, with the tail in the message.
    static int32_t get_integer(const std::string& tail) {
        snmp_object* o = object(tail);
        snmp_result result{};
        EXPECT_TRUE(o) << tail;
        EXPECT_EQ(o ? o->get(o, &result) : -1, 0) << tail;
        return result.integer;
    }
    static std::string get_text(const std::string& tail) {
        snmp_object* o = object(tail);
        snmp_result result{};
        EXPECT_TRUE(o) << tail;
        EXPECT_EQ(o ? o->get(o, &result) : -1, 0) << tail;
        return result.text ? result.text : "";
    }

    VirtualClock clock_{1700000000};
};

TEST_F(AgentTest, ObjectsUnderATwoByteEnterpriseHaveTheirFixedLengths) {
    EXPECT_EQ(object(".1.1.0")->length, 11);
    EXPECT_EQ(object(".2.1.1.2.1")->length, 13);
    EXPECT_EQ(object(".7.5.1.4.3.2")->length, 14);
    EXPECT_EQ(object(".22.21.0")->access, SNMP_ACCESS_READ_ONLY);
    EXPECT_EQ(object(".22.22.0"), nullptr);
    EXPECT_EQ(object(".7.8.1.8.1.1"), nullptr);   // feedback tables end at column 7
    EXPECT_EQ(object(".2.1.1.6.1"), nullptr);     // only alert inputs have the reset column
    EXPECT_EQ(register_mib_groups(), 0) << "a second registration is refused";
}

TEST_F(AgentTest, RecordFollowsTheConfiguration) {
    config_area.auth_traps = 1;
    // More than the table holds. The record must cap the count at 8, which matches the 32 bytes of
    // four-byte addresses compared below.
    config_area.trap_destination_count = 10;
    // A different last byte in each entry makes an address copied to the wrong place visible.
    for (int i = 0; i < MAX_TRAP_DESTINATIONS; i++)
        config_area.trap_destinations[i][3] = (uint8_t)(i + 1);
    memcpy(config_area.ip_address, "\x0a\x00\x00\x07", 4);
    memset(config_area.contact, 'c', sizeof config_area.contact);   // unterminated
    strcpy(config_area.name, "rack-1");
    ASSERT_EQ(snmp_agent_init(), 0);
    EXPECT_EQ(snmp_config.authentication_traps, 1);
    EXPECT_EQ(snmp_config.text_limit, 64);
    EXPECT_EQ(snmp_config.trap_destination_count, 8);
    EXPECT_EQ(memcmp(snmp_config.trap_destinations, config_area.trap_destinations, 32), 0);
    EXPECT_EQ(snmp_config.own_address, (intptr_t)htonl(0x0a000007));
    // This compares addresses, not text: the record points at the community inside the
    // configuration area instead of keeping a copy.
    EXPECT_EQ(snmp_config.trap_community, config_area.trap_community);
    // The source has no zero byte, so the record must end the text itself at the limit of 64
    // characters.
    EXPECT_EQ(std::string(snmp_config.contact), std::string(64, 'c'));
    EXPECT_STREQ(snmp_config.name, "rack-1");
    int length = 0;
    const uint8_t* prefix = enterprise_prefix(&length);
    ASSERT_EQ(snmp_config.object_id_length, length);
    EXPECT_EQ(memcmp(snmp_config.object_id, prefix, (size_t)length), 0);
    EXPECT_EQ(memcmp(snmp_config.trap_enterprise, prefix, (size_t)length), 0);
}

TEST_F(AgentTest, CommunityCheck) {
    struct {
        const char* read;
        const char* write;
        const char* community;
        int pdu;
        int accepted;
    } cases[] = {
        {"public", "private", "public", SNMP_PDU_GET, 1},
        {"public", "private", "public", SNMP_PDU_GETNEXT, 1},
        {"public", "private", "private", SNMP_PDU_GET, 0},   // the write community grants no reads
        {"public", "private", "public", SNMP_PDU_SET, 0},
        {"public", "private", "private", SNMP_PDU_SET, 1},
        {"public", "private", "public", SNMP_PDU_TRAP, 0},
        {"public", "private", "publi", SNMP_PDU_GET, 0},
        {"public", "private", "publicx", SNMP_PDU_GET, 0},
        {"public", "", "", SNMP_PDU_SET, 0},                   // an empty community never matches
        {"", "private", "", SNMP_PDU_GET, 0},
    };
    // The communities change without another snmp_agent_init, so the check has to follow the
    // configuration area as it stands. The rows with "publi" and "publicx" demand a match over the
    // whole length, in both directions.
    for (const auto& c : cases) {
        strcpy(config_area.read_community, c.read);
        strcpy(config_area.write_community, c.write);
        EXPECT_EQ(check_community(c.community, nullptr, c.pdu), c.accepted) << c.community << " " << c.pdu;
    }
}

TEST_F(AgentTest, SetEdgeCases) {
    struct {
        const char* tail;
        int32_t value;
        int status;
    } cases[] = {
        {".3.1.1.3.2", 5, SNMP_NO_ERROR},       {".3.2.1.3.2.7", 5, SNMP_BAD_VALUE},
        {".1.3.0", 3, SNMP_GEN_ERR},            {".1.2.0", 7, SNMP_NO_SUCH_NAME},
        {".7.5.1.4.3.2", 66, SNMP_GEN_ERR},     {".7.5.1.4.3.2", 65, SNMP_NO_ERROR},
        {".7.7.1.6.1.3", 49, SNMP_GEN_ERR},     {".7.7.1.6.1.3", 250, SNMP_NO_ERROR},
        {".7.7.1.6.1.3", 251, SNMP_GEN_ERR},    {".7.6.1.4.1.1", 97, SNMP_GEN_ERR},
        {".7.1.1.3.4", 2, SNMP_NO_SUCH_NAME},   {".7.1.1.10.4", -1, SNMP_GEN_ERR},
        {".7.1.1.11.4", 3, SNMP_GEN_ERR},       {".7.8.1.3.4.1", 13, SNMP_GEN_ERR},
        {".7.8.1.5.4.2", 3, SNMP_GEN_ERR},      {".8.1.1.6.3", 1, SNMP_NO_ERROR},
    };
    // Stored effects count from 0 and the object counts from 1, so this reads as 3 below. The
    // first row's 5 is answered with no error yet leaves the value alone.
    config_area.outputs[1].effect = 2;
    for (const auto& c : cases) {
        EXPECT_EQ(set_integer(c.tail, c.value), c.status) << c.tail << "=" << c.value;
        // Checked after refusals as well as successes, because an early return from a handler
        // could otherwise keep the lock. Zero is the free state.
        EXPECT_EQ(config_area.lock_pid, 0u) << c.tail << ": the lock is left free";
        EXPECT_EQ(status_area.lock_pid, 0u) << c.tail;
    }
    EXPECT_EQ(get_integer(".3.1.1.3.2"), 3) << "effect unchanged";
    // The last two numbers of the tail are the filter and the channel, both counted from 1: .4.3.2
    // lands in filters[2] at index 1. The refused 66 came before the accepted 65.
    EXPECT_EQ(config_area.filters[2].temperature_thres_a[1], 65);
    EXPECT_EQ(config_area.filters[0].mains_thres_b[2], 250);

    // The object's 0 stands for no feedback filter and is stored as -1. Other numbers are stored
    // one lower, so 4 becomes 3.
    EXPECT_EQ(set_integer(".7.8.1.3.4.1", 0), SNMP_NO_ERROR);
    EXPECT_EQ(config_area.filters[3].feedback_filter[0], -1);
    EXPECT_EQ(get_integer(".7.8.1.3.4.1"), 0);
    EXPECT_EQ(set_integer(".7.8.1.3.4.1", 4), SNMP_NO_ERROR);
    EXPECT_EQ(config_area.filters[3].feedback_filter[0], 3);
    EXPECT_EQ(set_integer(".7.1.1.11.5", 2), SNMP_NO_ERROR);
    EXPECT_EQ(config_area.filters[4].confirm_request, 1);
    // This column does not return what was written: after a set of 1 it reads 2.
    EXPECT_EQ(set_integer(".2.2.1.6.3", 1), SNMP_NO_ERROR);
    EXPECT_EQ(get_integer(".2.2.1.6.3"), 2);
    EXPECT_EQ(set_integer(".1.3.0", 2), SNMP_NO_ERROR);
    EXPECT_EQ(config_area.message_log, 1);
}

TEST_F(AgentTest, StoredEnumerationsOutsideTheirRangeGiveNoValue) {
    // Written straight into the area, past the range check of the set handler, so that the get has
    // to notice the value itself.
    config_area.filters[0].effect = 7;
    snmp_result result{};
    snmp_object* o = object(".7.1.1.4.1");
    EXPECT_EQ(o->get(o, &result), SNMP_GEN_ERR);
    config_area.filters[0].temperature_thres_a[0] = -20;   // a number, not an enumeration
    EXPECT_EQ(get_integer(".7.5.1.4.1.1"), -20);
}

TEST_F(AgentTest, DescriptionTextRule) {
    const std::string longest(32, 'd');
    // The limit is 32 characters, and control characters including 0x7f are refused. The status
    // for a refusal depends on the group: the .5 table answers SNMP_BAD_VALUE, the other tables
    // here SNMP_GEN_ERR.
    struct {
        const char* tail;
        std::string text;
        int status;
    } cases[] = {
        {".4.1.1.2.1", longest, SNMP_NO_ERROR},  {".4.1.1.2.1", longest + "x", SNMP_GEN_ERR},
        {".5.1.1.2.2", longest + "x", SNMP_BAD_VALUE}, {".5.1.1.2.2", "a\nb", SNMP_BAD_VALUE},
        {".7.1.1.2.3", "line\nFILTER=1", SNMP_GEN_ERR}, {".2.1.1.2.1", std::string("a\x01", 2), SNMP_GEN_ERR},
        {".3.1.1.2.4", "del\x7f", SNMP_GEN_ERR},       {".6.1.1.2.3", "Phase L3", SNMP_NO_ERROR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(set_text(c.tail, c.text), c.status) << c.tail;
    // The 33-character text was tried after this one, so reading the longest text back shows that
    // the refusal left the earlier value in place.
    EXPECT_EQ(get_text(".4.1.1.2.1"), longest);
    EXPECT_EQ(get_text(".6.1.1.2.3"), "Phase L3");
    EXPECT_STRNE(config_area.filters[2].description, "line\nFILTER=1");
}

TEST_F(AgentTest, GetsReadNoFurtherThanTheField) {
    // These fields are filled to the last byte with no zero, so a get that relied on a terminator
    // would run on into the neighbouring field.
    memset(config_area.inputs[0].description, 'i', sizeof config_area.inputs[0].description);
    memset(config_area.users[0].key, 'K', sizeof config_area.users[0].key);
    memset(status_area.message_ring[0].text, 't', sizeof status_area.message_ring[0].text);
    EXPECT_EQ(get_text(".2.1.1.2.1"), std::string(33, 'i'));
    EXPECT_EQ(get_text(".9.1.1.4.1"), std::string(20, '*'));
    EXPECT_EQ(get_text(".8.1.1.3.1"), std::string(60, 't'));
    // A key is returned as one star per stored character, so its length can be read but not its
    // content: eight letters give eight stars.
    strcpy(config_area.users[1].key, "ABCDEFGH");
    EXPECT_EQ(get_text(".9.1.1.4.2"), "********");
    EXPECT_EQ(get_integer(".8.1.1.5.15"), 1) << "a slot that never held a message";
}

TEST_F(AgentTest, TicksCountFromTheStoredSecond) {
    config_area.inputs[2].change_time = (uint32_t)clock_.now() - 42;
    snmp_object* o = object(".2.1.1.4.3");
    snmp_result result{};
    ASSERT_EQ(o->get(o, &result), 0);
    // Ticks are hundredths of a second: 42 seconds make 4200. The fixed clock keeps the number
    // exact.
    EXPECT_EQ(*result.ticks, 4200u);
    // A plain unsigned subtraction would turn the difference of -5 into 4294967291 before any
    // scaling, so a time in the future has to give 0.
    config_area.inputs[2].change_time = (uint32_t)clock_.now() + 5;   // the clock was set back
    ASSERT_EQ(o->get(o, &result), 0);
    EXPECT_EQ(*result.ticks, 0u);
}

TEST_F(AgentTest, ALockHeldByALiveProcessChangesNothing) {
    // The parent is a process other than this one and is still running, so the lock word names a
    // live holder and the agent may not take it over.
    config_area.lock_pid = (uint32_t)getppid();
    strcpy(config_area.name, "before");
    EXPECT_EQ(set_integer(".3.1.1.3.2", 1), SNMP_GEN_ERR);
    EXPECT_EQ(set_text(".4.1.1.2.1", "new"), SNMP_GEN_ERR);
    EXPECT_EQ(set_text(system_object(5), "after"), SNMP_GEN_ERR);
    EXPECT_EQ(set_integer(".1.4.0", 1), SNMP_GEN_ERR);
    EXPECT_EQ(config_area.outputs[1].effect, 0);
    EXPECT_STREQ(config_area.temperatures[0].description, "");
    EXPECT_STREQ(config_area.name, "before");
    EXPECT_EQ(config_area.lock_pid, (uint32_t)getppid());
    // The refused set of .1.4.0 must not send its signal either, so the signal depends on getting
    // the lock.
    EXPECT_EQ(powers, 0);
}

TEST_F(AgentTest, HandlersCalledOutsideTheirGroupSayWhere) {
    struct {
        snmp_get_handler get;
        snmp_set_handler set;
        const char* message;
    } cases[] = {
        {inputs_get, nullptr, "No input group"},      {temperature_get, nullptr, "Not temperature tree"},
        {humidity_get, nullptr, "No humidity table"}, {messages_get, nullptr, "No message table"},
        {mains_get, nullptr, "No part of mains tree"}, {users_get, nullptr, "No user table"},
        {chipcard_get, nullptr, "No valid chipcard oid"}, {aux_get, nullptr, "No valid aux oid"},
        {ups_get, nullptr, "No valid ups oid"},       {nullptr, temperature_set, "Not temp group"},
        {nullptr, humidity_set, "Not humid group"},   {nullptr, messages_set, "not messageTable"},
        {nullptr, mains_set, "not part of mains tree"},
    };
    // An object of the general group, which none of the handlers in the table serves.
    snmp_object* outside = object(".1.1.0");
    for (const auto& c : cases) {
        // A new capture for each row, so a message from an earlier row cannot satisfy the search.
        ConsoleCapture console;
        snmp_result result{};
        int32_t value = 1;
        int status = c.get ? c.get(outside, &result) : c.set(outside, &value, sizeof value);
        EXPECT_EQ(status, SNMP_NO_SUCH_NAME) << c.message;
        EXPECT_NE(console.text().find(c.message), std::string::npos) << c.message;
    }
    ConsoleCapture console;
    snmp_result result{};
    // A humidity object passed to the temperature handler: a valid OID of a neighbouring table is
    // refused too.
    EXPECT_EQ(temperature_get(object(".5.1.1.1.1"), &result), SNMP_NO_SUCH_NAME);
    EXPECT_EQ(inputs_set(object(".1.1.0"), "x", 1), SNMP_NO_SUCH_NAME);
    EXPECT_EQ(users_get(object(".9.1.1.1.1"), &result), 0);
    EXPECT_EQ(console.text().find("No input group"), std::string::npos) << "set handlers of inputs say nothing";
}

TEST_F(AgentTest, ALockOverwrittenDuringASetAnswersGenErrAndTheDaemonGoesOn) {
    ConsoleCapture console;
    // The callback runs while the lock is held. Replacing the lock word inside it means the
    // release no longer finds this process as the holder, which turns the callback's SNMP_NO_ERROR
    // into SNMP_GEN_ERR.
    int status = mib_locked_set(config_memory, MIB_LOCK_TRY, true, [] {
        config_area.temperatures[0].value = 99;
        config_area.lock_pid = (uint32_t)getppid();   // another process took the word
        return SNMP_NO_ERROR;
    });
    EXPECT_EQ(status, SNMP_GEN_ERR);
    EXPECT_EQ(config_area.temperatures[0].value, 99) << "the change stays written";
    EXPECT_NE(console.text().find("Can't release lock"), std::string::npos);
}

TEST_F(AgentTest, SystemTextsReachTheConfigurationAndSignalTheDaemon) {
    EXPECT_EQ(set_text(system_object(5), "rack-9"), SNMP_NO_ERROR);
    EXPECT_STREQ(config_area.name, "rack-9");
    EXPECT_STREQ(snmp_config.name, "rack-9");
    EXPECT_EQ(set_text(system_object(4), "noc\r\nUSER=x"), SNMP_BAD_VALUE);
    EXPECT_EQ(set_text(system_object(6), std::string(65, 'l')), SNMP_BAD_VALUE);
    EXPECT_EQ(set_text(system_object(6), std::string(64, 'l')), SNMP_NO_ERROR);
    EXPECT_EQ(std::string(config_area.location), std::string(64, 'l'));
    EXPECT_EQ(config_area.lock_pid, 0u);
    // One SIGHUP for the name and one for the location. The two refused texts sent none.
    EXPECT_EQ(hups, 2);
    // A rerun of snmp_agent_init replaces the texts the library kept.
    ASSERT_EQ(snmp_agent_init(), 0);
    EXPECT_EQ(set_text(system_object(5), "rack-10"), SNMP_NO_ERROR);
    EXPECT_STREQ(config_area.name, "rack-10");
}

TEST_F(AgentTest, GeneralGroupSignals) {
    // Writing 1 is accepted but requests nothing. Writing 2 sets reconfigure_request and sends
    // SIGHUP, and the object then reads 2.
    EXPECT_EQ(set_integer(".1.2.0", 1), SNMP_NO_ERROR);
    EXPECT_EQ(hups, 0);
    EXPECT_EQ(set_integer(".1.2.0", 2), SNMP_NO_ERROR);
    EXPECT_EQ(config_area.reconfigure_request, 1);
    EXPECT_EQ(get_integer(".1.2.0"), 2);
    EXPECT_EQ(hups, 1);
    // The number written is not kept: 12345 is accepted, one SIGPWR follows and the object still
    // reads 1.
    EXPECT_EQ(set_integer(".1.4.0", 12345), SNMP_NO_ERROR);
    EXPECT_EQ(powers, 1);
    EXPECT_EQ(get_integer(".1.4.0"), 1);
    EXPECT_EQ(config_area.lock_pid, 0u);
}

}  // namespace
