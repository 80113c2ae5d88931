// The client calls against real agents: Debian's snmpd (SNMP_PEER) and the test agent
// built on this layer (SNMP_AGENT), both given as ADDRESS:PORT. Run by the scenario
// test inside its network namespace.
#include "rack/snmp/koral_snmp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises the client calls over the network against two running agents whose addresses come from
// the environment. A Session opens a client on construction and frees it on destruction; its `ask`
// and `set` send a list of bindings and return the answer, which the test checks and frees with
// snmp_pdu_free. A null answer means the agent did not reply, which some tests expect. The last
// test needs no agent, as it only passes bad arguments.
sockaddr_in address_from_environment(const char* variable)
{
    const char* value = std::getenv(variable);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::string text = value ? value : "";
    size_t colon = text.find(':');
    // An unset variable becomes an empty text without a colon and ends here too. The failure does
    // not stop the test, and the port stays 0.
    if (colon == std::string::npos || inet_pton(AF_INET, text.substr(0, colon).c_str(), &a.sin_addr) != 1)
        ADD_FAILURE() << variable << " must be ADDRESS:PORT";
    else
        a.sin_port = htons(static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)));
    return a;
}

std::string oid_text(const snmp_objid* id)
{
    char buffer[256];
    EXPECT_GT(snmp_oid2ascii(buffer, sizeof buffer, id), 0);
    return buffer;
}

// Gives a marker text for a missing binding or another type, so a comparison fails with a readable
// message and no null pointer is followed. The string is copied by length, and remains valid after
// the answer is freed.
std::string string_value(const snmp_varbind* b)
{
    if (b == nullptr || b->type != SNMP_VALUE_STRING)
        return "<no string>";
    const auto* s = static_cast<const snmp_string*>(b->value);
    return std::string(reinterpret_cast<const char*>(s->data), s->length);
}

// Each test keeps its own client; the destructor also checks that freeing it reports 1.
struct Session {
    snmp_client* client;
    Session(const char* read, const char* write, const char* where)
    {
        sockaddr_in agent = address_from_environment(where);
        client = snmp_session_open(read, write, &agent);
    }
    ~Session() { EXPECT_EQ(snmp_session_free(client), 1); }

    snmp_answer* ask(int operation, const std::vector<std::string>& names)
    {
        snmp_varbind* first = nullptr;
        // `tail` points at the link to fill next, so the bindings keep the order of `names` and
        // the tests can check answers by position.
        snmp_varbind** tail = &first;
        for (const std::string& name : names) {
            *tail = snmp_varbind_make(name.c_str(), nullptr, SNMP_VALUE_NULL);
            EXPECT_NE(*tail, nullptr) << name;
            tail = &(*tail)->next;
        }
        return snmp_request(client, first, operation);
    }

    snmp_answer* set(snmp_varbind* bindings) { return snmp_request(client, bindings, SNMP_PDU_SET); }
};

snmp_varbind* text_binding(const char* name, const char* text)
{
    // The length travels beside the bytes, without a terminator. The struct is local, so the
    // binding must not depend on it after the return.
    snmp_string value{static_cast<int32_t>(std::strlen(text)), reinterpret_cast<uint8_t*>(const_cast<char*>(text))};
    return snmp_varbind_make(name, &value, SNMP_VALUE_STRING);
}

snmp_varbind* integer_binding(const char* name, int32_t value)
{
    return snmp_varbind_make(name, &value, SNMP_VALUE_INTEGER);
}

TEST(DebianSnmpd, GetReadsValuesOfEveryKind)
{
    Session s("public", "private", "SNMP_PEER");
    ASSERT_NE(s.client, nullptr);
    snmp_answer* a = s.ask(SNMP_PDU_GET, {".1.3.6.1.2.1.1.6.0", ".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.1.3.0",
                                          ".1.3.6.1.2.1.2.1.0"});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->error_status, 0);
    snmp_varbind* b = a->bindings;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(oid_text(b->oid), ".1.3.6.1.2.1.1.6.0");
    EXPECT_EQ(string_value(b), "lab");
    // The assignment inside the assertion steps to the next binding and stops the test if the list
    // ends early.
    ASSERT_NE(b = b->next, nullptr);
    ASSERT_EQ(b->type, SNMP_VALUE_OID);
    // rfind at position 0 is a test for a prefix; the numbers after 8072 depend on the system
    // snmpd was built for.
    EXPECT_EQ(oid_text(static_cast<snmp_objid*>(b->value)).rfind(".1.3.6.1.4.1.8072.", 0), 0u);
    ASSERT_NE(b = b->next, nullptr);
    EXPECT_EQ(b->type, SNMP_VALUE_TICKS);
    ASSERT_NE(b = b->next, nullptr);
    EXPECT_EQ(b->type, SNMP_VALUE_INTEGER);
    EXPECT_GT(*static_cast<int32_t*>(b->value), 0);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(snmp_pdu_free(a), 1);
}

TEST(DebianSnmpd, GetNextWalksATableUntilItsPrefixEnds)
{
    Session s("public", "private", "SNMP_PEER");
    const std::string column = ".1.3.6.1.2.1.2.2.1.2"; // ifDescr
    // Starting at the column itself makes the first answer its first row; each answer's name is
    // then the next question.
    std::string at = column;
    std::vector<std::string> names;
    // The bound ends the loop even if an agent never leaves the column.
    for (int step = 0; step < 50; ++step) {
        snmp_answer* a = s.ask(SNMP_PDU_GETNEXT, {at});
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->bindings, nullptr);
        at = oid_text(a->bindings->oid);
        // The added dot keeps a neighbour such as column 20 from counting as column 2.
        bool inside = at.rfind(column + ".", 0) == 0;
        if (inside)
            names.push_back(string_value(a->bindings));
        snmp_pdu_free(a);
        if (!inside)
            break;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "lo"), names.end());
}

TEST(DebianSnmpd, RefusedSetReturnsItsErrorStatusAndIndex)
{
    Session s("public", "private", "SNMP_PEER");
    snmp_varbind* bindings = text_binding(".1.3.6.1.2.1.1.5.0", "renamed");
    // The second binding is the one that must fail, so an index of 2 shows that the position is
    // passed through and not just a fixed 1.
    bindings->next = text_binding(".1.3.6.1.2.1.1.1.0", "not writable");
    snmp_answer* a = s.set(bindings);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->error_status, SNMP_NO_SUCH_NAME);
    EXPECT_EQ(a->error_index, 2);
    snmp_pdu_free(a);
    // An integer for an object that holds text fails by its type, with the only binding as index
    // 1.
    a = s.set(integer_binding(".1.3.6.1.2.1.1.5.0", 5));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->error_status, SNMP_BAD_VALUE);
    EXPECT_EQ(a->error_index, 1);
    snmp_pdu_free(a);
}

TEST(LayerAgent, SetWithTheWriteCommunityAndNoAnswerWithoutOne)
{
    const std::string e = ".1.3.6.1.4.1.1234.10";
    Session writer("public", "private", "SNMP_AGENT");
    snmp_answer* a = writer.set(text_binding((e + ".2.1.1.2.2").c_str(), "from the client"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->error_status, 0);
    snmp_pdu_free(a);
    // Reads the value back in a separate request, so the set must have been stored and not merely
    // echoed.
    a = writer.ask(SNMP_PDU_GET, {e + ".2.1.1.2.2", e + ".2.1.1.5.1"});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(string_value(a->bindings), "from the client");
    ASSERT_NE(a->bindings->next, nullptr);
    EXPECT_EQ(a->bindings->next->type, SNMP_VALUE_COUNTER);
    snmp_pdu_free(a);
    // A user without the write right has an empty write community: the agent stays silent.
    Session reader("public", "", "SNMP_AGENT");
    EXPECT_EQ(reader.set(text_binding((e + ".2.1.1.2.2").c_str(), "refused")), nullptr);
    // Not even when its read community would be accepted for a set.
    Session read_only("private", "", "SNMP_AGENT");
    EXPECT_EQ(read_only.set(text_binding((e + ".2.1.1.2.2").c_str(), "refused")), nullptr);
}

TEST(LayerAgent, A64BindingBatchComesBackWhole)
{
    // webcgi's largest batch; the answer outgrows one Ethernet frame.
    Session s("public", "private", "SNMP_AGENT");
    // The same name 64 times; each binding must still get its own value. One takes about 30 bytes,
    // 10 for the name, 18 for the text and 2 around them, so the answer exceeds 1900 bytes.
    std::vector<std::string> names(64, ".1.3.6.1.2.1.1.1.0");
    snmp_answer* a = s.ask(SNMP_PDU_GET, names);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->error_status, 0);
    int count = 0;
    for (snmp_varbind* b = a->bindings; b; b = b->next, ++count)
        EXPECT_EQ(string_value(b), "koral test agent");
    EXPECT_EQ(count, 64);
    snmp_pdu_free(a);
}

TEST(Bindings, BadArgumentsMakeNoBinding)
{
    EXPECT_EQ(snmp_varbind_make("1.3.x", nullptr, SNMP_VALUE_NULL), nullptr);
    // Only the null type may come without a value.
    EXPECT_EQ(snmp_varbind_make("1.3.6", nullptr, SNMP_VALUE_INTEGER), nullptr);
    int32_t value = 1;
    EXPECT_EQ(snmp_varbind_make("1.3.6", &value, 77), nullptr);
    // A negative length must be refused before it is used as a size.
    snmp_string negative{-1, nullptr};
    EXPECT_EQ(snmp_varbind_make("1.3.6", &negative, SNMP_VALUE_STRING), nullptr);
    // Without a client there is nothing to send, and the result is the same null as for no answer.
    EXPECT_EQ(snmp_request(nullptr, nullptr, SNMP_PDU_GET), nullptr);
}

} // namespace
