// The agent side in one process: requests encoded by net-snmp go through
// snmp_parse_packet on a loopback socket, and net-snmp decodes the answers.
#include "rack/snmp/snmp_internal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Runs the agent's packet handling against objects registered here and compares the decoded
// answers. Each test describes bindings as Var, encode turns them into a datagram, and send passes
// it to snmp_parse_packet and decodes the reply from the manager's socket into an Answer. The
// handlers work on plain globals that the fixture resets before each test. The object table and
// the system texts in snmp_config last for the whole run, so what one test sets there is seen by
// those after it.
uint32_t starttime;

namespace {

using koral_snmp::Oid;

// Sorts after the library's 1.3.6.1.2.1 objects, so a walk reaches the test's objects last.
const std::string enterprise = "1.3.6.1.4.1.1234.10";

// Handlers receive no context of their own, so their state lives in globals; SetUp puts it back to
// 1.
int32_t mode_value;
char description[40];
// Counts calls of both set handlers, refused ones included, so a test can tell a refusal by the
// agent from one by a handler.
int handler_calls;
// The community last passed to `check`; still empty after a clear means `check` was not asked.
std::string checked_community;

int get_mode(snmp_object*, snmp_result* r) { r->integer = mode_value; return 0; }
// Accepts 1 to 3. The count goes up before the range test, so a refused 9 adds a call but leaves
// mode_value alone.
int set_mode(snmp_object*, const void* value, int)
{
    ++handler_calls;
    int32_t v = *static_cast<const int32_t*>(value);
    if (v < 1 || v > 3)
        return SNMP_GEN_ERR;
    mode_value = v;
    return 0;
}
int get_description(snmp_object*, snmp_result* r) { r->text = description; return 0; }
int set_description(snmp_object*, const void* value, int length)
{
    ++handler_calls;
    std::memcpy(description, value, length);
    // The text arrives with a length; get_description hands the array out as a C string and needs
    // the terminator.
    description[length] = 0;
    return 0;
}
// Stands for an object that is registered but has no value at the moment.
int get_missing(snmp_object*, snmp_result*) { return SNMP_NO_SUCH_NAME; }
// Above 2147483647, so the answer is right only if the counter stays unsigned all the way.
int get_count(snmp_object*, snmp_result* r) { r->counter = 4000000000u; return 0; }

// A nonzero result accepts the request. The two communities do not overlap: "private" may only
// set, "public" may only get and get-next.
int check(const char* community, void*, int pdu_type)
{
    checked_community = community;
    if (pdu_type == SNMP_PDU_SET)
        return std::strcmp(community, "private") == 0;
    return (pdu_type == SNMP_PDU_GET || pdu_type == SNMP_PDU_GETNEXT) && std::strcmp(community, "public") == 0;
}

// An ASSERT leaves only this helper, so after a failed registration SetUpTestSuite goes on and the
// failure is still reported.
void add(const std::string& suffix, int access, int type, snmp_get_handler get, snmp_set_handler set)
{
    uint8_t bytes[SNMP_OID_MAX_BYTES];
    int length = snmp_str2oid(bytes, (enterprise + suffix).c_str());
    ASSERT_GT(length, 0);
    ASSERT_EQ(insert_oid(length, bytes, access, type, get, set), 1) << suffix;
}

// Used both for bindings to send and for decoded ones. `type` tells which field counts: `text` for
// strings and object identifiers, `integer` for the numeric types, neither for ASN_NULL.
struct Var {
    std::string name;
    u_char type = ASN_NULL;
    long integer = 0;
    std::string text;
};

// Status and index start at -1, so a missing answer cannot pass for a success with status 0.
struct Answer {
    bool answered = false;
    long status = -1, index = -1;
    std::vector<Var> vars;
};

// Writes no leading dot, to match the names the tests compare with.
std::string dotted(const oid* name, size_t length)
{
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += (i ? "." : "") + std::to_string(name[i]);
    return s;
}

// Registration happens once per suite because the table refuses an OID it already holds. Sockets
// and handler state are renewed for each test.
class Agent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Five seconds in the past, so the uptime is at least 500 ticks whenever it is read.
        starttime = static_cast<uint32_t>(time(nullptr)) - 5;
        // Static because snmp_config keeps the pointer after this function returns.
        static uint8_t object_id[SNMP_OID_MAX_BYTES];
        snmp_config.description = "test unit";
        snmp_config.object_id = object_id;
        snmp_config.object_id_length = snmp_str2oid(object_id, enterprise.c_str());
        // Allocated with strdup because a set of the name frees the old text.
        snmp_config.name = strdup("rack-1");
        // Below the library's 255, so the tests can see the configured limit at work.
        snmp_config.text_limit = 64;
        ASSERT_EQ(mib2_init(), 0);
        add(".1.1.0", SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER, get_mode, set_mode);
        add(".1.2.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER, get_missing, nullptr);
        add(".1.3.0", SNMP_ACCESS_READ_WRITE, SNMP_TYPE_TEXT, get_description, set_description);
        add(".1.4.0", SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER, get_count, nullptr);
    }

    // Restores the access word and the handlers' state but not the system texts. The test that
    // expects "rack-1" therefore has to run before those that set the name, as the order in this
    // file provides.
    void SetUp() override
    {
        snmp_config.snmp_access = 1;
        mode_value = 1;
        std::strcpy(description, "door");
        handler_calls = 0;
        agent_ = bound_socket();
        manager_ = bound_socket();
    }

    void TearDown() override
    {
        close(agent_);
        close(manager_);
    }

    // The port stays 0, so the kernel picks a free one for each socket and runs do not collide.
    static int bound_socket()
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }

    // Builds the datagram with net-snmp rather than the layer's own encoder, so both sides do not
    // share a mistake. The request id is the fixed 4242 that `send` expects back.
    std::vector<u_char> encode(int command, const std::string& community, const std::vector<Var>& vars,
                               long version = SNMP_VERSION_1)
    {
        netsnmp_pdu* pdu = snmp_pdu_create(command);
        pdu->version = version;
        pdu->reqid = 4242;
        // From malloc because snmp_free_pdu releases it together with the PDU. The explicit length
        // lets a community contain a zero byte.
        pdu->community = static_cast<u_char*>(malloc(community.size() + 1));
        std::memcpy(pdu->community, community.data(), community.size());
        pdu->community_len = community.size();
        for (const Var& v : vars) {
            Oid name;
            EXPECT_TRUE(koral_snmp::parse_dotted(v.name.c_str(), name)) << v.name;
            if (v.type == ASN_OCTET_STR)
                snmp_pdu_add_variable(pdu, name.data(), name.size(), v.type, v.text.data(), v.text.size());
            else if (v.type == ASN_NULL)
                snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_NULL, nullptr, 0);
            else
                snmp_pdu_add_variable(pdu, name.data(), name.size(), v.type, &v.integer, sizeof v.integer);
        }
        netsnmp_session session;
        snmp_sess_init(&session);
        session.version = version;
        // snmp_build takes the buffer's address and size because it may enlarge the buffer; both
        // are read again afterwards.
        size_t size = 4096, used = 0;
        u_char* packet = static_cast<u_char*>(malloc(size));
        EXPECT_EQ(snmp_build(&packet, &size, &used, &session, pdu), 0);
        // Reverse encoding fills the buffer from its end: with a size of 4096 and 40 bytes used,
        // the message starts at offset 4056. Forward encoding starts at 0.
        const u_char* start =
            netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE) ? packet + size - used : packet;
        std::vector<u_char> bytes(start, start + used);
        free(packet);
        snmp_free_pdu(pdu);
        return bytes;
    }

    // Gives the agent the manager socket's own address as the sender, so the reply arrives on a
    // socket the test can read. An Answer with `answered` false means that no datagram came.
    Answer send(const std::vector<u_char>& datagram)
    {
        sockaddr_in manager{};
        socklen_t length = sizeof manager;
        getsockname(manager_, reinterpret_cast<sockaddr*>(&manager), &length);
        int rc = snmp_parse_packet(agent_, datagram.data(), static_cast<int>(datagram.size()), &manager, check, 0);
        Answer answer;
        u_char reply[65536];
        // The agent has finished by now and a loopback reply is already queued, so not waiting is
        // enough and a refused request costs no delay.
        ssize_t n = recv(manager_, reply, sizeof reply, MSG_DONTWAIT);
        // The return value must agree with the wire: 1 exactly when a reply was sent.
        EXPECT_EQ(rc == 1, n > 0);
        if (n <= 0)
            return answer;
        answer.answered = true;
        size_t rest = static_cast<size_t>(n);
        u_char community[256];
        size_t community_length = sizeof community;
        long version = -1;
        // Strips the message wrapper and returns the start of the PDU, with `rest` lowered to the
        // bytes that remain for snmp_pdu_parse.
        u_char* data = snmp_comstr_parse(reply, &rest, community, &community_length, &version);
        EXPECT_NE(data, nullptr);
        netsnmp_pdu* pdu = snmp_pdu_create(0);
        pdu->version = version;
        EXPECT_EQ(snmp_pdu_parse(pdu, data, &rest), 0);
        EXPECT_EQ(pdu->command, SNMP_MSG_RESPONSE);
        EXPECT_EQ(pdu->reqid, 4242);
        answer.status = pdu->errstat;
        answer.index = pdu->errindex;
        for (netsnmp_variable_list* v = pdu->variables; v; v = v->next_variable) {
            Var var;
            var.name = dotted(v->name, v->name_length);
            var.type = v->type;
            if (v->type == ASN_OCTET_STR)
                var.text.assign(reinterpret_cast<char*>(v->val.string), v->val_len);
            else if (v->type == ASN_OBJECT_ID)
                var.text = dotted(v->val.objid, v->val_len / sizeof(oid));
            else if (v->type != ASN_NULL)
                var.integer = *v->val.integer;
            answer.vars.push_back(var);
        }
        snmp_free_pdu(pdu);
        return answer;
    }

    Answer request(int command, const std::string& community, const std::vector<Var>& vars)
    {
        return send(encode(command, community, vars));
    }

    static Var null(const std::string& name) { return Var{name, ASN_NULL, 0, ""}; }
    static Var integer(const std::string& name, long value) { return Var{name, ASN_INTEGER, value, ""}; }
    static Var text(const std::string& name, const std::string& value) { return Var{name, ASN_OCTET_STR, 0, value}; }

    int agent_ = -1, manager_ = -1;
};

// Starting points need not be registered. The cases cover a bare prefix, the step between the
// system and snmp groups, and the step from the library's objects to the program's.
TEST_F(Agent, GetNextWalksFromMib2IntoTheProgramsObjectsAndStopsAfterTheLast)
{
    struct Case {
        std::string from, next;
    };
    const std::string e = enterprise;
    for (const Case& c : {Case{"1.3.6.1.2.1.1", "1.3.6.1.2.1.1.1.0"}, Case{"1.3.6.1.2.1.1.7.0", "1.3.6.1.2.1.11.1.0"},
                          Case{"1.3.6.1.2.1.11.30.0", e + ".1.1.0"}, Case{"1.3.6.1.4.1.1234", e + ".1.1.0"},
                          // .1.2.0 has no value: the walk steps over it
                          Case{e + ".1.1.0", e + ".1.3.0"}, Case{"1.3", "1.3.6.1.2.1.1.1.0"}}) {
        Answer a = request(SNMP_MSG_GETNEXT, "public", {null(c.from)});
        ASSERT_TRUE(a.answered) << c.from;
        EXPECT_EQ(a.status, 0) << c.from;
        ASSERT_EQ(a.vars.size(), 1u);
        EXPECT_EQ(a.vars[0].name, c.next) << c.from;
    }
    // The first name alone would move on to .1.3.0, but the second is the last object, so the
    // whole request fails and the index, counted from 1, is 2.
    Answer end = request(SNMP_MSG_GETNEXT, "public", {null(e + ".1.1.0"), null(e + ".1.4.0")});
    EXPECT_EQ(end.status, SNMP_NO_SUCH_NAME);
    EXPECT_EQ(end.index, 2);
    ASSERT_EQ(end.vars.size(), 2u);
    EXPECT_EQ(end.vars[1].name, e + ".1.4.0");
}

TEST_F(Agent, GetAnswersEveryTypeFromTheHandlers)
{
    Answer a = request(SNMP_MSG_GET, "public",
                       {null("1.3.6.1.2.1.1.1.0"), null("1.3.6.1.2.1.1.2.0"), null("1.3.6.1.2.1.1.3.0"),
                        null("1.3.6.1.2.1.1.5.0"), null(enterprise + ".1.1.0"), null(enterprise + ".1.3.0"),
                        null(enterprise + ".1.4.0")});
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.status, 0);
    ASSERT_EQ(a.vars.size(), 7u);
    EXPECT_EQ(a.vars[0].text, "test unit");
    EXPECT_EQ(a.vars[1].type, ASN_OBJECT_ID);
    EXPECT_EQ(a.vars[1].text, enterprise);
    EXPECT_EQ(a.vars[2].type, ASN_TIMETICKS);
    // The start time lies 5 s back, hence 5 * 100 = 500 at least; the upper bound leaves the run
    // 55 more seconds.
    EXPECT_GE(a.vars[2].integer, 500);
    EXPECT_LT(a.vars[2].integer, 6000);
    EXPECT_EQ(a.vars[3].text, "rack-1");
    EXPECT_EQ(a.vars[4].type, ASN_INTEGER);
    EXPECT_EQ(a.vars[4].integer, 1);
    EXPECT_EQ(a.vars[5].text, "door");
    EXPECT_EQ(a.vars[6].type, ASN_COUNTER);
    EXPECT_EQ(static_cast<u_long>(a.vars[6].integer), 4000000000u);
}

TEST_F(Agent, GetOfAnObjectWithoutValueNamesTheFailingBinding)
{
    // Three ways to have no value: a handler that reports none, an OID never registered, and an
    // object named without its .0 instance.
    for (const std::string& missing : {enterprise + ".1.2.0", enterprise + ".1.9.0", enterprise + ".1.1"}) {
        Answer a = request(SNMP_MSG_GET, "public", {null(enterprise + ".1.1.0"), null(missing)});
        EXPECT_EQ(a.status, SNMP_NO_SUCH_NAME) << missing;
        EXPECT_EQ(a.index, 2) << missing;
        ASSERT_EQ(a.vars.size(), 2u);
        EXPECT_EQ(a.vars[0].type, ASN_NULL) << "an error answer repeats the request's bindings";
    }
}

TEST_F(Agent, TheProgramsCheckDecidesAndRefusedRequestsGetNoAnswer)
{
    EXPECT_TRUE(request(SNMP_MSG_GET, "public", {null("1.3.6.1.2.1.1.1.0")}).answered);
    EXPECT_FALSE(request(SNMP_MSG_GET, "private", {null("1.3.6.1.2.1.1.1.0")}).answered);
    EXPECT_FALSE(request(SNMP_MSG_SET, "public", {integer(enterprise + ".1.1.0", 2)}).answered);
    EXPECT_EQ(mode_value, 1);
    // A zero byte inside the community must not let "public" through.
    checked_community.clear();
    // The explicit size keeps the zero byte: 6 letters, the zero and one more make 8. Read as a C
    // string it would equal "public".
    EXPECT_FALSE(request(SNMP_MSG_GET, std::string("public\0x", 8), {null("1.3.6.1.2.1.1.1.0")}).answered);
    // The request has to be dropped before the program's check sees it, since `check` would accept
    // the shortened string.
    EXPECT_TRUE(checked_community.empty());
}

TEST_F(Agent, DropsWhatIsNotAnSnmpV1Request)
{
    std::vector<u_char> v2c = encode(SNMP_MSG_GET, "public", {null("1.3.6.1.2.1.1.1.0")}, SNMP_VERSION_2c);
    std::vector<u_char> good = encode(SNMP_MSG_GET, "public", {null("1.3.6.1.2.1.1.1.0")});
    // Without its last three bytes the datagram is shorter than its outer length says.
    std::vector<u_char> cut(good.begin(), good.end() - 3);
    // Begins like a sequence whose length field claims far more bytes than follow.
    std::vector<u_char> garbage = {0x30, 0x84, 0xff, 0xff, 0xff, 0xff, 0x02};
    for (const auto& datagram : {v2c, cut, garbage, std::vector<u_char>{0x00}})
        EXPECT_FALSE(send(datagram).answered);
    // An empty datagram returns 0, even with no sender address given.
    EXPECT_EQ(snmp_parse_packet(agent_, good.data(), 0, nullptr, check, 0), 0);
}

// Two bindings of different types in one request: both are stored, and the answer repeats the
// values sent.
TEST_F(Agent, SetsChangeTheObjectAndEchoTheRequest)
{
    Answer a = request(SNMP_MSG_SET, "private", {integer(enterprise + ".1.1.0", 3), text(enterprise + ".1.3.0", "gate")});
    EXPECT_EQ(a.status, 0);
    ASSERT_EQ(a.vars.size(), 2u);
    EXPECT_EQ(a.vars[1].text, "gate");
    EXPECT_EQ(mode_value, 3);
    EXPECT_STREQ(description, "gate");
}

// Each case puts a valid text first and a failing binding second, so the index must be 2 and the
// first binding shows how far the agent got.
TEST_F(Agent, RefusedSetsNameTheBindingAndChangeNothingBeforeIt)
{
    struct Case {
        const char* what;
        Var second;
        long status;
    };
    for (const Case& c : {Case{"read-only object", integer(enterprise + ".1.4.0", 1), SNMP_NO_SUCH_NAME},
                          Case{"unknown object", integer(enterprise + ".1.8.0", 1), SNMP_NO_SUCH_NAME},
                          Case{"wrong type", text(enterprise + ".1.1.0", "2"), SNMP_BAD_VALUE},
                          Case{"handler refuses", integer(enterprise + ".1.1.0", 9), SNMP_GEN_ERR}}) {
        Answer a = request(SNMP_MSG_SET, "private", {text(enterprise + ".1.3.0", "gate"), c.second});
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.index, 2) << c.what;
    }
    // Only the handler's own refusal comes after the first binding was stored.
    EXPECT_EQ(handler_calls, 2);
}

// The community is still accepted, so the manager gets an error answer rather than silence, and
// the set handler is not called. Reading goes on as before.
TEST_F(Agent, ReadOnlyModeRefusesEverySetWithNoSuchName)
{
    snmp_config.snmp_access = 0;
    Answer a = request(SNMP_MSG_SET, "private", {integer(enterprise + ".1.1.0", 2)});
    EXPECT_EQ(a.status, SNMP_NO_SUCH_NAME);
    EXPECT_EQ(a.index, 1);
    EXPECT_EQ(mode_value, 1);
    EXPECT_EQ(handler_calls, 0);
    EXPECT_EQ(request(SNMP_MSG_GET, "public", {null(enterprise + ".1.1.0")}).status, 0);
}

TEST_F(Agent, SystemTextsLandInTheirWordsWithinTheLimit)
{
    // The contact was never configured, so this also covers a set on a word that is still null.
    Answer a = request(SNMP_MSG_SET, "private", {text("1.3.6.1.2.1.1.5.0", "rack-7"), text("1.3.6.1.2.1.1.4.0", "noc")});
    EXPECT_EQ(a.status, 0);
    EXPECT_STREQ(snmp_config.name, "rack-7");
    EXPECT_STREQ(snmp_config.contact, "noc");
    struct Case {
        std::string value;
        long status;
    };
    // Exactly 64 characters are accepted, 65 are not, and a text with a zero byte is refused
    // whatever its length.
    for (const Case& c : {Case{std::string(64, 'n'), 0}, Case{std::string(65, 'n'), SNMP_BAD_VALUE},
                          Case{std::string("a\0b", 3), SNMP_BAD_VALUE}}) {
        EXPECT_EQ(request(SNMP_MSG_SET, "private", {text("1.3.6.1.2.1.1.6.0", c.value)}).status, c.status)
            << c.value.size();
    }
    // Both refused values came after the 64-character one and must have left it in place.
    EXPECT_EQ(std::string(snmp_config.location), std::string(64, 'n'));
    EXPECT_EQ(request(SNMP_MSG_SET, "private", {text("1.3.6.1.2.1.1.1.0", "x")}).status, SNMP_NO_SUCH_NAME);
}

TEST_F(Agent, FindOidGivesTheEntryWhoseSetHandlerAProgramReplaces)
{
    uint8_t bytes[SNMP_OID_MAX_BYTES];
    int length = snmp_str2oid(bytes, "1.3.6.1.2.1.1.5.0");
    snmp_object* entry = mib_find_oid(length, bytes);
    ASSERT_NE(entry, nullptr);
    // Reads the object as an array of pointer-sized words. Programs may reach the set handler as
    // word 5, so reordering or resizing the fields of snmp_object fails here.
    EXPECT_EQ(reinterpret_cast<void**>(entry)[5], reinterpret_cast<void*>(entry->set));
    EXPECT_EQ(entry->length, length);
    EXPECT_EQ(std::memcmp(entry->oid, bytes, length), 0);
    // Static, because a lambda that captures locals does not convert to the plain function pointer
    // stored in the entry.
    static snmp_set_handler kept;
    static int replaced_calls;
    kept = entry->set;
    entry->set = [](snmp_object* o, const void* v, int n) { ++replaced_calls; return kept(o, v, n); };
    EXPECT_EQ(request(SNMP_MSG_SET, "private", {text("1.3.6.1.2.1.1.5.0", "via replacement")}).status, 0);
    // The table is shared by the whole suite, so the original handler has to go back.
    entry->set = kept;
    EXPECT_EQ(replaced_calls, 1);
    EXPECT_STREQ(snmp_config.name, "via replacement");
    // One byte less names 1.3.6.1.2.1.1.5 without its instance; the lookup is exact and does not
    // match prefixes.
    EXPECT_EQ(mib_find_oid(length - 1, bytes), nullptr);
    // The same instance twice, or a malformed registration, is refused.
    EXPECT_EQ(insert_oid(length, bytes, SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TEXT, get_description, nullptr), 0);
    // The last byte has its high bit set, which announces another byte of the same sub-identifier,
    // but the content ends there.
    EXPECT_EQ(insert_oid(3, reinterpret_cast<const uint8_t*>("\x2b\x06\x81"), 1, SNMP_TYPE_TEXT, get_description, nullptr), 0);
    EXPECT_EQ(insert_oid(length, bytes, 3, SNMP_TYPE_TEXT, get_description, nullptr), 0);
}

} // namespace
