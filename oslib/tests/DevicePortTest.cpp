/*
 * Runs driver ports against a PortNetwork that records transport calls and delivers messages when
 * pumped. A port takes its node from network.node at construction, so tests set that first.
 * RecordingPort turns the operations reached into strings; tests compare these with the recorded
 * calls and with the header words of what was sent. A failed assertion in the port arrives as a
 * KernelReset exception, and buffer counters show whether received messages were given back.
 */
#include "oslib/port/KoralDevicePortDriver.h"
#include "oslib/tests/OslibTestKernel.h"
#include "platform/koral/port/PortNetwork.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace PortHeader;
using Bytes = std::vector<unsigned char>;

// A driver's port that writes down what reaches it.
class RecordingPort : public KoralDevicePort {
public:
    // Kept in order of arrival, so comparing the whole vector also catches an extra delivery.
    std::vector<std::string> events;
    // The data carry a length and no terminator, so the string is built from both. A sender with
    // handle 0x11 on node 9 is written as "17@9".
    void receive(const unsigned char* data, unsigned length, const KoralDevicePortRef& sender) override {
        events.push_back("named " + std::string(reinterpret_cast<const char*>(data), length) + " from " +
                         std::to_string(sender.port()) + "@" + std::to_string(sender.node()));
    }
    // This overload gets no sender, so its text cannot name one.
    void receive(const unsigned char* data, unsigned length) override {
        events.push_back("connected " + std::string(reinterpret_cast<const char*>(data), length));
    }
    void handleRejection(Information code) override { events.push_back("rejection " + std::to_string(code)); }
    void handleAbortion(Information code) override { events.push_back("abortion " + std::to_string(code)); }
};

// A received message: the header fields given, then the data; the total
// length counts the header the control word announces.
Bytes message(uint32_t control, const std::string& data, KoralPortHandle from, uint32_t fromNode,
              KoralPortHandle to, uint32_t toNode) {
    // Starts at the full header size so that every field can be written before the control word
    // decides how much of it is kept.
    Bytes bytes(size, 0);
    setWord(bytes.data(), controlWord, control);
    setWord(bytes.data(), sourceNode, fromNode);
    setHandle(bytes.data(), sourcePort, from);
    setHandle(bytes.data(), destinationPort, to);
    // The sender's node goes into three fields, because the one that the receiver reads depends on
    // the control word.
    setWord(bytes.data(), nameSourceNode, fromNode);
    setWord(bytes.data(), destinationNode, toNode);
    setWord(bytes.data(), extendedSourceNode, fromNode);
    unsigned headerLength = length(control);
    // Cuts off the fields the announced header does not have: control 0 keeps 28 bytes and loses
    // everything from the name's source node on.
    bytes.resize(headerLength);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Written last, once the data are in: control 0 with "abc" gives 28 + 3 = 31.
    setWord(bytes.data(), lengthWord, static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// Stops before the line number, so callers compare it as a prefix and edits that move the
// assertion do not break them.
std::string assertion(const std::string& expression) {
    return "Assertion \"" + expression + "\" failed at KoralDevicePortDriver.cpp:";
}

std::string callNames(const PortNetwork& network) {
    std::string names;
    for (const auto& call : network.calls)
        names += (names.empty() ? "" : " ") + call.name;
    return names;
}

class DevicePort : public testing::Test {
protected:
    // The members already exist here, so whatever was printed while they were built is dropped.
    DevicePort() { kernel.printed.clear(); }

    // The node stays set after the call and applies to ports made later until it is changed.
    std::unique_ptr<RecordingPort> portOn(uint32_t node) {
        network.node = node;
        return std::make_unique<RecordingPort>();
    }

    // Built before the network and destroyed after it. Ports are locals of the tests and go before
    // both, so their destroy calls still find a live transport.
    TestKernel kernel;
    PortNetwork network;
};

TEST_F(DevicePort, ThePortPartFollowsTheVirtualTablePointer) {
    auto port = portOn(1);
    auto* base = reinterpret_cast<char*>(port.get());
    // Four bytes is the size of one i386 pointer, so this expectation holds for 32-bit builds.
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<Port*>(port.get())) - base, 4);
    EXPECT_EQ(port->portM, static_cast<Port*>(port.get()));
    EXPECT_EQ(sizeof(KoralDevicePort), 80u);
    auto open = network.callsNamed("open");
    // An ASSERT, since the following lines index the first element.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].words, (std::vector<uint32_t>{0, 0}));  // the zero word and the unused one
    EXPECT_EQ(port->ownIdentity(), KoralDevicePortRef(open[0].port, 1));
    // The source fields are filled in at construction, before anything has been sent.
    const unsigned char* header = port->sendBlockM.header;
    EXPECT_EQ(word(header, sourceNode), 1u);
    EXPECT_EQ(word(header, nameSourceNode), 1u);
    EXPECT_EQ(handle(header, sourcePort), open[0].port);
}

// Every low byte of the control word against both connection states: the
// virtual operation reached, the transport's calls and the reply's control word.
TEST_F(DevicePort, DispatchTable) {
    struct Case {
        const char* what;
        uint32_t control;
        bool fromPeer;
        // Both outcomes read "event; calls", with a reply's control word behind its call. ";
        // otherNode 0x41" means no event and one reply: kind 1 kept, code 2 in bits 5-7, 1 | 2 <<
        // 5 = 0x41.
        const char* unconnected;  // event; calls
        const char* connected;
    };
    // In the returned rows the code is 2000 plus bits 5-7: 0x40 >> 5 is 2, hence 2002, and 0x61 >>
    // 5 is 3, hence 2003. The low five bits are the kind, so 31 is still a kind with code 0.
    const Case cases[] = {
        {"0 from the peer", 0, true, "connected abc; connect", "connected abc; "},
        {"1 from the peer", 1, true, "connected abc; connect", "connected abc; "},
        {"0 from another", 0, false, "connected abc; connect", "; otherNode 0x40"},
        {"1 from another", 1, false, "connected abc; connect", "; otherNode 0x41"},
        {"named", 2, false, "named abc from OTHER@7; ", "; otherNode 0x42"},
        {"by reference", 3, false, "named abc from OTHER@7; ", "; otherNode 0x43"},
        {"returned 0 with 2002", 0x40, true, "rejection 2002; ", "abortion 2002; disconnect"},
        {"returned 1 with 2003", 0x61, true, "rejection 2003; ", "abortion 2003; disconnect"},
        {"returned 2 with 2002", 0x42, false, "rejection 2002; ", "; "},
        {"returned 3 with 2003", 0x63, false, "rejection 2003; ", "; "},
        {"4 code 0", 4, false, "; ", "; "},
        {"17 code 0", 17, false, "; ", "; "},
        {"31 code 0", 31, false, "; ", "; "},
    };
    // Two senders on different nodes, so the port must tell its peer from a stranger.
    network.node = 5;
    RecordingPort peer;
    network.node = 7;
    RecordingPort other;
    for (const Case& c : cases) {
        for (bool connected : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (connected ? ", connected" : ", unconnected"));
            // A new port for every combination, so no connection survives from the case before.
            auto port = portOn(1);
            if (connected)
                port->connect(peer.ownIdentity());
            // Drops the calls of opening and connecting, leaving those the message causes.
            network.calls.clear();
            const RecordingPort& from = c.fromPeer ? peer : other;
            network.inject(port->myPort(), message(c.control, "abc", from.myPort(), from.myNode(), port->myPort(), 1));
            // Kind 4 causes neither event nor call, as its own row shows, so it leaves the outcome
            // alone; the count of 2 shows that handling went on after the first message.
            network.inject(port->myPort(), message(4, "", from.myPort(), from.myNode(), port->myPort(), 1));
            EXPECT_EQ(network.pump(1), 2);
            // Each buffer must go back once whether its message was delivered, returned or
            // dropped.
            EXPECT_EQ(network.buffersReleased, network.buffersHandedOver);
            EXPECT_EQ(network.releasedTwice, 0);
            EXPECT_EQ(network.chainsNotTaken, 0);

            std::string outcome = port->events.empty() ? "" : port->events[0];
            // Handles are assigned at run time, so the stranger's is replaced by the fixed word
            // used in the table.
            std::string otherPort = std::to_string(other.myPort());
            if (size_t at = outcome.find(otherPort); at != std::string::npos)
                outcome.replace(at, otherPort.size(), "OTHER");
            // The separator is added even without an event or a call, which is why an ignored
            // message reads "; ".
            outcome += "; " + callNames(network);
            for (const auto& call : network.calls)
                if (call.name == "otherNode" || call.name == "sameNode") {
                    char control[16];
                    snprintf(control, sizeof control, " %#x", word(call.header.data(), controlWord));
                    outcome += control;
                }
            EXPECT_EQ(outcome, connected ? c.connected : c.unconnected);
            // The outcome looks at the first event alone; this catches a second one.
            EXPECT_LE(port->events.size(), 1u);
            // Empties the network so that the next case does not count these replies.
            network.pump();  // replies reach their senders
        }
    }
}

TEST_F(DevicePort, AConnectedMessageConnectsAnUnconnectedPortBackToItsSender) {
    auto port = portOn(1);
    network.node = 5;
    RecordingPort sender;
    // Removes the two open calls, so what follows comes from the message.
    network.calls.clear();
    network.inject(port->myPort(), message(0, "hello", sender.myPort(), 5, port->myPort(), 1));
    network.pump();
    EXPECT_EQ(port->events, (std::vector<std::string>{"connected hello"}));
    auto connect = network.callsNamed("connect");
    ASSERT_EQ(connect.size(), 1u);
    // The words are the own handle, 0, then the sender's handle and node. The test never calls
    // connect itself, so they were taken from the message's header.
    EXPECT_EQ(connect[0].words, (std::vector<uint32_t>{port->myPort(), 0, sender.myPort(), 5}));
    EXPECT_TRUE(port->connected());
    // The sender is on node 5 and the port on node 1; a peer on the same node would select the
    // other send call.
    EXPECT_EQ(port->sendCallM, port->kernelCallsM->sendOtherNode);
    // The send header is ready for replies: the connected kind, addressed to the sender.
    EXPECT_EQ(word(port->sendBlockM.header, controlWord), 0u);
    EXPECT_EQ(handle(port->sendBlockM.header, destinationPort), sender.myPort());
    EXPECT_EQ(word(port->sendBlockM.header, destinationNode), 5u);
}

// The header length follows the control word; the data start behind it.
TEST_F(DevicePort, HeaderLengths) {
    struct Case {
        uint32_t control;
        unsigned length;
    };
    // Behind the basic 28 bytes come 4 for the name's source node, giving 32 by reference, and 8
    // more for type and instance, giving 40 for a name. Some control bits shorten these to 28, and
    // the extended bit gives 52 for each kind listed.
    const Case cases[] = {{0, 28},        {1, 28},           {2, 40},          {3, 32},
                          {0x100 | 2, 28}, {0x800 | 3, 28}, {extendedBit | 2, 52}, {extendedBit | 0x300 | 3, 52}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(length(c.control), c.length);
        auto port = portOn(1);
        Bytes bytes = message(c.control, "data", 0x11, 9, port->myPort(), 1);
        // The 4 are the characters of "data".
        ASSERT_EQ(bytes.size(), c.length + 4);
        network.inject(port->myPort(), bytes);
        network.refuseConnect = true;  // connected kinds come back; the others are taken
        network.pump();
        network.refuseConnect = false;
        if (isConnectedKind(c.control & kindMask)) {
            // The refused message is sent back with its data. A header length that is off by a few
            // bytes would shift or cut them.
            auto sent = network.calls.back();
            EXPECT_EQ(sent.data, (Bytes{'d', 'a', 't', 'a'}));
        } else {
            EXPECT_EQ(port->events, (std::vector<std::string>{"named data from 17@9"}));
        }
    }
}

TEST_F(DevicePort, ReplyHeadersByteForByte) {
    network.node = 1;
    RecordingPort port;
    const KoralPortHandle own = port.myPort();
    const KoralPortHandle from = 0x44332211;  // bytes 11 22 33 44
    // Hands the message straight to returnMessage, without delivery, so that the header of the
    // reply depends on the control word and the sender's node alone.
    auto reply = [&](uint32_t control, uint32_t fromNode) {
        network.calls.clear();
        Bytes bytes = message(control, "payload", from, fromNode, own, 1);
        // A shorter header has no name fields; writing them at offsets 32 to 39 would overwrite
        // the payload.
        if (length(control) >= 40) {
            setWord(bytes.data(), nameType, 0x0A0B0C0D);
            setWord(bytes.data(), nameInstance, 0x01020304);
        }
        port.returnMessage(bytes.data(), Port::notTaken);
        EXPECT_EQ(network.calls.size(), 1u);
        EXPECT_EQ(network.calls.back().data, (Bytes{'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
        EXPECT_EQ(network.calls.back().sections, 1u);
        return network.calls.back();
    };
    unsigned char ownBytes[4];
    // Handles are compared as they lie in memory, while node numbers are written highest byte
    // first.
    setHandle(ownBytes, 0, own);

    // A connected message from node 9: kind kept, code 2 in bits 5-7, the
    // destination node from offset 12.
    auto connected = reply(0x1, 9);
    // One expected header serves the next three replies, with only the differing bytes changed
    // between them.
    Bytes expected(size, 0);
    // Source and destination are swapped against the message: the own handle stands at 16 and the
    // sender's at 20. Byte 15 is the low byte of the own node, 1.
    const unsigned char head[24] = {0, 0, 0, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                    ownBytes[0], ownBytes[1], ownBytes[2], ownBytes[3], 0x11, 0x22, 0x33, 0x44};
    std::copy(head, head + 24, expected.begin());
    // The low byte of the destination node, a word at offset 40.
    expected[43] = 9;
    EXPECT_EQ(connected.name, "otherNode");
    EXPECT_EQ(connected.header, expected);

    // Named, from node 1 (this node): the name and the own node at 28, the
    // destination node from offset 28, the same-node send.
    auto named = reply(0x2, 1);
    // Kind 2 with code 2: 2 | 2 << 5 = 0x42.
    expected[3] = 0x42;
    expected[31] = 1;
    const unsigned char name[8] = {0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 3, 4};
    std::copy(name, name + 8, expected.begin() + 32);
    expected[43] = 1;
    EXPECT_EQ(named.name, "sameNode");
    EXPECT_EQ(named.header, expected);

    // By reference: the own node at 28, no name.
    auto byReference = reply(0x3, 6);
    expected[3] = 0x43;
    // Clears the name left over from the previous reply, since this kind carries none.
    std::fill(expected.begin() + 32, expected.begin() + 40, 0);
    expected[43] = 6;
    EXPECT_EQ(byReference.name, "otherNode");
    EXPECT_EQ(byReference.header, expected);

    // Extended connected header: the destination node from offset 44, the own
    // node written there; bits 8-11 and 24 are kept untouched.
    Bytes bytes = message(extendedBit | 0xF00, "payload", from, 3, own, 1);
    // Differs from the 3 in the other source fields, so a destination of 12 proves which one was
    // read.
    setWord(bytes.data(), extendedSourceNode, 12);
    network.calls.clear();
    // Code 7 fills all three bits: 7 << 5 = 0xE0.
    port.returnMessage(bytes.data(), static_cast<Port::Information>(2007));
    auto extended = network.calls.back();
    EXPECT_EQ(word(extended.header.data(), controlWord), extendedBit | 0xF00 | 0xE0);
    EXPECT_EQ(word(extended.header.data(), nameSourceNode), 0u);
    EXPECT_EQ(word(extended.header.data(), destinationNode), 12u);
    EXPECT_EQ(word(extended.header.data(), extendedSourceNode), 1u);
    EXPECT_EQ(extended.data, (Bytes{'p', 'a', 'y', 'l', 'o', 'a', 'd'}));

    // A returned message is never returned again.
    network.calls.clear();
    // Control 0x40 already has a code in bits 5-7. Answering it could send one message back and
    // forth between two ports without end.
    port.returnMessage(message(0x40, "x", from, 3, own, 1).data(), Port::notTaken);
    EXPECT_TRUE(network.calls.empty());
}

TEST_F(DevicePort, TwoNodesExchangeNamedReferenceAndConnectedMessages) {
    auto a = portOn(1);
    auto b = portOn(2);
    auto c = portOn(1);
    // Type 7 with instances 1 to 3.
    const KoralDeviceName name(7, 1, 3);
    ASSERT_EQ(b->publish(name), 0);
    EXPECT_EQ(network.callsNamed("publish").back().words,
              (std::vector<uint32_t>{b->myPort(), 7, 1, 3, 0}));
    // The length leaves out the terminator, so the receiver gets the bare characters.
    auto section = [](const char* text) { return Port::MessageSection{text, static_cast<unsigned>(strlen(text))}; };

    Port::MessageSection two[] = {section("by "), section("name")};
    // Instance 2 lies within the published range 1 to 3, which is how the message finds b. Its two
    // sections arrive joined as one text.
    EXPECT_EQ(a->send(two, 2, KoralDeviceName(7, 2)), 0);
    EXPECT_EQ(word(network.calls.back().header.data(), controlWord), 2u);
    EXPECT_EQ(word(network.calls.back().header.data(), nameType), 7u);
    EXPECT_EQ(word(network.calls.back().header.data(), nameInstance), 2u);
    network.pump();
    ASSERT_EQ(b->events.size(), 1u);
    EXPECT_EQ(b->events[0], "named by name from " + std::to_string(a->myPort()) + "@1");

    Port::MessageSection reference[] = {section("by reference")};
    EXPECT_EQ(b->send(reference, 1, a->ownIdentity()), 0);
    EXPECT_EQ(network.calls.back().name, "otherNode");
    // Addressed to b itself on node 2, so the same-node call is used, unlike the send to node 1
    // before it.
    EXPECT_EQ(b->send(reference, 1, KoralDevicePortRef(b->myPort(), 2)), 0);
    EXPECT_EQ(network.calls.back().name, "sameNode");
    network.pump();
    EXPECT_EQ(a->events.back(), "named by reference from " + std::to_string(b->myPort()) + "@2");
    // Drops the event of the message b sent to itself.
    b->events.clear();

    // Connects one side. b becomes connected when the first message arrives, which the check below
    // relies on.
    a->connect(b->ownIdentity());
    EXPECT_TRUE(a->connected());
    Port::MessageSection hello[] = {section("hello")};
    EXPECT_EQ(a->send(hello, 1), 0);
    EXPECT_EQ(network.calls.back().name, "otherNode");
    network.pump();
    EXPECT_EQ(b->events, (std::vector<std::string>{"connected hello"}));
    EXPECT_TRUE(b->connected());
    Port::MessageSection back[] = {section("back")};
    EXPECT_EQ(b->send(back, 1), 0);
    network.pump();
    EXPECT_EQ(a->events.back(), "connected back");

    // A connected port returns a named message with 2002: the sender's rejection.
    ASSERT_EQ(a->publish(KoralDeviceName(8, 0)), 0);
    // Sent by c, which has no connection, to a port that is connected to b.
    Port::MessageSection knock[] = {section("knock")};
    c->send(knock, 1, KoralDeviceName(8, 0));
    network.pump();
    EXPECT_EQ(c->events, (std::vector<std::string>{"rejection 2002"}));

    // A withdrawn name: the transport returns the message with 2003.
    ASSERT_EQ(b->withdraw(), 0);
    EXPECT_EQ(network.callsNamed("withdraw").back().port, b->myPort());
    // The same instance that reached b earlier, so the withdrawal alone explains the return.
    c->send(knock, 1, KoralDeviceName(7, 2));
    network.pump();
    EXPECT_EQ(c->events.back(), "rejection 2003");

    // The peer's port is gone: a's connected message comes back, a disconnects.
    const KoralPortHandle gone = b->myPort();
    // The handle was saved beforehand, because the port can no longer be asked once it is
    // destroyed.
    b.reset();
    EXPECT_EQ(network.callsNamed("destroy").back().port, gone);
    a->events.clear();
    // The send still succeeds, since a has not yet learned that its peer is gone; the failure
    // comes back later as a message.
    EXPECT_EQ(a->send(hello, 1), 0);
    network.pump();
    // An abortion and not a rejection, because the returned message belonged to a connection.
    // Handling it also makes the port call disconnect.
    EXPECT_EQ(a->events, (std::vector<std::string>{"abortion 2003"}));
    EXPECT_FALSE(a->connected());
    EXPECT_EQ(network.callsNamed("disconnect").back().port, a->myPort());
    // Counts over the whole exchange, including the messages that were returned.
    EXPECT_EQ(network.buffersReleased, network.buffersHandedOver);
    EXPECT_EQ(network.releasedTwice, 0);
}

TEST_F(DevicePort, DisconnectAndTheDroppedFlagEndTheConnection) {
    auto a = portOn(1);
    auto b = portOn(1);
    a->connect(b->ownIdentity());
    // Both ports are on node 1, so connecting selects the same-node call.
    EXPECT_EQ(a->sendCallM, a->kernelCallsM->sendSameNode);
    EXPECT_EQ(a->disconnect(), 0);
    EXPECT_FALSE(a->connected());
    a->connect(b->ownIdentity());
    // Ends the connection from the transport's side, without a disconnect by the port. connected()
    // must follow the transport's flag and not a memory of its own.
    network.dropConnection(a->myPort());
    EXPECT_FALSE(a->connected());
    Port::MessageSection named[] = {{"n", 1}};
    network.calls.clear();
    EXPECT_EQ(a->send(named, 1, b->ownIdentity()), 0);  // unconnected again: by reference is allowed
    EXPECT_EQ(word(network.calls.back().header.data(), controlWord), 3u);
}

TEST_F(DevicePort, ImportanceClearsTheControlWord) {
    auto a = portOn(1);
    auto b = portOn(1);
    Port::MessageSection section[] = {{"x", 1}};
    a->send(section, 1, b->ownIdentity());
    EXPECT_EQ(word(a->sendBlockM.header, controlWord), 3u);
    // The last send left kind 3 in the prepared header. Setting the importance overwrites the
    // whole word, so that kind does not survive.
    a->importance(KoralDevicePort::highImportance);
    EXPECT_EQ(word(a->sendBlockM.header, controlWord), 0u);
}

// What a peer sends must not stop the node or loop.
TEST_F(DevicePort, APeerCannotStopTheNode) {
    auto port = portOn(1);
    network.node = 5;
    RecordingPort sender;

    // The transport refuses to connect back: the message returns with 2002.
    network.refuseConnect = true;
    network.calls.clear();
    network.inject(port->myPort(), message(0, "x", sender.myPort(), 5, port->myPort(), 1));
    // A refused connect stops the node when the driver asks for it itself; here a received message
    // asked for it, so no KernelReset may come.
    EXPECT_NO_THROW(network.pump());
    EXPECT_EQ(callNames(network), "connect otherNode");
    // Kind 0 with code 2 in bits 5-7: 2 << 5 = 0x40.
    EXPECT_EQ(word(network.calls.back().header.data(), controlWord), 0x40u);
    EXPECT_FALSE(port->connected());
    EXPECT_TRUE(port->events.empty());
    // The sender never connected, so its own returned message reaches it as a rejection.
    EXPECT_EQ(sender.events, (std::vector<std::string>{"rejection 2002"}));
    network.refuseConnect = false;

    // The transport agrees but leaves the flag clear: handled again once, then returned.
    network.connectLeavesFlagClear = true;
    network.calls.clear();
    network.inject(port->myPort(), message(1, "x", sender.myPort(), 5, port->myPort(), 1));
    network.pump();
    // A single connect shows that the port did not keep retrying while the flag stayed clear.
    EXPECT_EQ(callNames(network), "connect otherNode");
    EXPECT_TRUE(port->events.empty());
    network.connectLeavesFlagClear = false;

    // A total length below the header length: released, neither delivered nor returned.
    for (uint32_t control : {0u, 2u, 3u, extendedBit}) {
        Bytes bytes = message(control, "", sender.myPort(), 5, port->myPort(), 1);
        // One byte short of the header: 27 for control 0 and 39 for control 2.
        setWord(bytes.data(), lengthWord, length(control) - 1);
        network.calls.clear();
        network.inject(port->myPort(), bytes);
        network.pump();
        EXPECT_TRUE(network.calls.empty());
        EXPECT_TRUE(port->events.empty());
    }
    // The messages that were too short must give their buffers back as well.
    EXPECT_EQ(network.buffersReleased, network.buffersHandedOver);
}

TEST_F(DevicePort, EachAssertionNamesItsExpressionFileAndIdentity) {
    // Reaching the line behind the action means that nothing stopped it, which is recorded as a
    // failure.
    auto expectStop = [&](const std::string& expression, auto&& action) {
        SCOPED_TRACE(expression);
        try {
            action();
            ADD_FAILURE() << "no stop";
        } catch (const KernelReset& reset) {
            // rfind from position 0 finds the text only at the very start, so this is a prefix
            // test.
            EXPECT_EQ(reset.text.rfind(assertion(expression), 0), 0u) << reset.text;
            const std::string tail = " [KORAL_MI_IDENTITY KORAL_MI_VERSION]";
            // Keeps the subtraction below from wrapping around on a short text.
            ASSERT_GT(reset.text.size(), tail.size());
            EXPECT_EQ(reset.text.substr(reset.text.size() - tail.size()), tail);
            std::string line = reset.text.substr(assertion(expression).size());
            // stoi reads the digits up to the first other character, so what is checked is a
            // positive line number, whatever its value.
            EXPECT_GT(std::stoi(line), 0) << reset.text;
        }
    };
    auto a = portOn(1);
    auto b = portOn(1);
    Port::MessageSection section[] = {{"x", 1}};
    expectStop("connected()", [&] { a->send(section, 1); });
    // A range of 3 to 7 has no single instance, so neither asking for it nor sending to it is
    // allowed.
    expectStop("lowerM == upperM", [&] { KoralDeviceName(1, 3, 7).instance(); });
    expectStop("lowerM == upperM", [&] { a->send(section, 1, KoralDeviceName(1, 3, 7)); });
    expectStop("!\"KoralDeviceName::published(1) not allowed in driver mode\"",
               [&] { KoralDeviceName(1, 3).published(1); });
    network.refuseConnect = true;
    expectStop("!kernelCallsM->connect(&args)", [&] { a->connect(b->ownIdentity()); });
    // Each refusal is switched off again before the next step, so one stop does not cause another.
    network.refuseConnect = false;
    a->connect(b->ownIdentity());
    expectStop("!connected()", [&] { a->connect(b->ownIdentity()); });
    // While connected, a port may send to its peer but not by name or by reference.
    expectStop("!connected()", [&] { a->send(section, 1, KoralDeviceName(1, 3)); });
    expectStop("!connected()", [&] { a->send(section, 1, b->ownIdentity()); });
    network.refuseOpen = true;
    expectStop("!portDriver->open(0,&args,0,&kernelCallsM)", [&] { RecordingPort port; });
    network.refuseOpen = false;
    network.refuseDestroy = true;
    // Takes the port out of the unique_ptr, which would otherwise delete it a second time.
    RecordingPort* refused = b.release();  // the deleting destructor runs, and the memory goes back
    expectStop("!kernelCallsM->destroy(myPort())", [&] { delete refused; });
    network.refuseDestroy = false;
    // Comes last, because without the drivers no further port can be opened in this test.
    Koral_getPromInterface()->deviceDrivers = nullptr;
    expectStop("portDriver", [&] { RecordingPort port; });
}

TEST_F(DevicePort, DefaultOperationsSayWhatToSpecialize) {
    network.node = 1;
    // The base class itself, so its default operations run instead of a recording override.
    KoralDevicePort plain;
    auto sender = portOn(3);
    kernel.printed.clear();
    network.inject(plain.myPort(), message(2, "n", sender->myPort(), 3, plain.myPort(), 1));
    network.inject(plain.myPort(), message(0x42, "r", sender->myPort(), 3, plain.myPort(), 1));
    // The order matters: this message connects the port, so the returned one after it is reported
    // as an aborted connection and not as a rejection.
    network.inject(plain.myPort(), message(0, "c", sender->myPort(), 3, plain.myPort(), 1));
    network.inject(plain.myPort(), message(0x60, "a", sender->myPort(), 3, plain.myPort(), 1));
    network.pump(1);
    // Compared as one text; messages that do not end in a newline run straight into the next.
    EXPECT_EQ(kernel.printed,
              "IPC: Received named message in non-specialized driver port,\n"
              "please specialize KoralDevicePort::receive(3)"
              "IPC: Received rejected named message in non-specialized driver port..,error code 2002\n"
              "IPC: Received connected Message in non-specialized driver port,\n"
              "please specialize KoralDevicePort::receive(2)"
              "IPC: Connection aborted in driver,\n"
              "please specialize method KoralDevicePort::handleAbortion");
}

TEST_F(DevicePort, NamesAndReferencesPackAndCompare) {
    // All zero, an ordinary name, and values with the top bit set, which a signed conversion would
    // spoil.
    const KoralDeviceName names[] = {{0, 0, 0}, {7, 3}, {0xFFFFFFFF, 1, 0x80000000}};
    for (const KoralDeviceName& name : names) {
        StandInPacker packer;
        packer << name;
        // Three words of four bytes: type, lower and upper instance.
        EXPECT_EQ(packer.bytes.size(), 12u);
        StandInUnpacker unpacker(packer.bytes);
        KoralDeviceName back(unpacker);
        EXPECT_EQ(back, name);
        // Checks the second operator separately, as it need not be the opposite of the first.
        EXPECT_FALSE(back != name);
    }
    // With two arguments the range is 3 to 3, so an upper bound of 4 makes a different name.
    EXPECT_NE(KoralDeviceName(7, 3), KoralDeviceName(7, 3, 4));
    EXPECT_NE(KoralDeviceName(7, 3), KoralDeviceName(8, 3));
    EXPECT_EQ(KoralDeviceName(), KoralDeviceName(0, 0, 0));
    EXPECT_EQ(KoralDeviceName(7, 3).instance(), 3u);

    // Distinct bytes in both parts show the order: the node goes out highest byte first, while the
    // handle is copied unchanged.
    const KoralDevicePortRef ref(0x44332211, 0x01020304);
    StandInPacker packer;
    packer << ref;
    EXPECT_EQ(packer.bytes, (Bytes{0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4}));  // the handle's bytes as they lie
    StandInUnpacker unpacker(packer.bytes);
    KoralDevicePortRef back(unpacker);
    EXPECT_EQ(back, ref);
    // These two differ from the reference in one part each, so both parts must take part in the
    // comparison.
    EXPECT_NE(back, KoralDevicePortRef(0x44332211, 5));
    EXPECT_NE(back, KoralDevicePortRef(1, 0x01020304));
}

}  // namespace
