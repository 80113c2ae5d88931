// Connecting, supervision, disconnecting and the reload on a late ICONN.
#include <string.h>
#include "mcboot/tests/engine/EngineBench.h"
#include "platform/hosted/HostedPorts.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
class ConnectTest : public EngineBench {
protected:
    // Makes a fresh connect with the test's ring and expects it to be accepted. The connection is
    // not complete on return: the server's frames still have to come.
    void startConnect(int ringSize = sizeof ring) {
        connectData = PendlConnectData{};
        connectData.buffer = ring;
        connectData.bufferLength = ringSize;
        // The lambda captures nothing, so it converts to a plain function pointer, and the counter
        // reaches it through connectDoneArg.
        connectData.connectDone = [](void* count) { ++*static_cast<int*>(count); };
        connectData.connectDoneArg = &connectDoneCalls;
        ASSERT_EQ(calls.connect(sizeof connectData, &connectData), 0);
    }
    static std::string processorIdText() {
        char* value = nullptr;
        // A missing entry and a null value both give an empty text, so the caller can compare
        // without a null check.
        return Koral_driverPromDb_getStr("MulticastProcessorId", &value) == 0 && value ? value : "";
    }
};

TEST_F(ConnectTest, IconnNamingTheBoardConnectsAndTheFirstPingCompletesIt) {
    registerFakes(1);
    fake().addresses = {"10.0.0.7:2"};
    startConnect();
    EXPECT_EQ(fake().calls, (std::vector<std::string>{"open", "connect 0"}));
    EXPECT_EQ(Driver::bootDriver[0].interface[0], 1);
    EXPECT_EQ(BootState::bootState, BootState::Ready);

    // Named in the third record's fifth address.
    std::vector<VexMulticastNodeId> nodes = {Server::node({"10.0.0.1"}, 1), Server::node({"10.0.0.2"}, 2),
                                             Server::node({"a", "b", "c", "d", "10.0.0.7:2"}, 9)};
    // The records are searched through all their addresses. The match is in the third, so its id 9
    // becomes the board's own, not 1 or 2.
    fake().feed(Server::connect(ICONN, nodes));
    EXPECT_EQ(Engine::ownPS, 9);
    EXPECT_EQ(processorIdText(), "9");
    ASSERT_EQ(fake().sent.size(), 1u);
    EXPECT_EQ(typeOf(fake().sent[0]), CONND);
    EXPECT_EQ(word(fake().sent[0], 4), 9) << "SourceId";
    EXPECT_EQ(fake().count("activeInterface 0"), 1);
    // Answering with CONND does not finish the connect. The callback waits for the first PING.
    EXPECT_EQ(connectDoneCalls, 0);

    fake().feed(Server::other(PING));
    EXPECT_EQ(connectDoneCalls, 1);
    EXPECT_EQ(BootState::bootState, BootState::Connected);
    fake().feed(Server::other(PING));
    EXPECT_EQ(connectDoneCalls, 1) << "only the first PING completes the connection";
    // Each PING is answered with an ALIVE, the one that completes the connection as well as those
    // after it.
    EXPECT_EQ(fake().sentOfType(ALIVE).size(), 2u);
    int id = -1;
    EXPECT_EQ(Driver::control(0, Driver::getProcessorId, &id), 0);
    EXPECT_EQ(id, 9);
}

TEST_F(ConnectTest, FramesThatNameNoOneOrComeTooEarlyAreIgnored) {
    registerFakes(1);
    fake().addresses = {"10.0.0.7"};
    fake().feed(Server::connect(ICONN, {Server::node({"10.0.0.7"}, 4)}));
    EXPECT_TRUE(fake().sent.empty()) << "no connect waiting";
    startConnect();
    // A CONN counts only once the board has been connected before. The test with the repeated
    // DISCN shows one being accepted without a new ICONN.
    fake().feed(Server::connect(CONN, {Server::node({"10.0.0.7"}, 4)}));
    EXPECT_TRUE(fake().sent.empty()) << "CONN before any ICONN";
    fake().feed(Server::connect(ICONN, {Server::node({"10.0.0.8"}, 4)}));
    EXPECT_TRUE(fake().sent.empty()) << "another board";
    EXPECT_EQ(Engine::ownPS, -1);
    for (int type : std::vector<int>{SUS, RES, 15}) {
        Bytes f = Server::other(DISCN);
        // Byte 3 is the low byte of the frame's type, so one builder can serve for types that the
        // engine does not accept.
        f[3] = static_cast<uint8_t>(type);
        clearConsole();
        fake().feed(f);
        EXPECT_NE(console().find("Multicast frame with erroneous type received: " + std::to_string(type) + "\n"),
                  std::string::npos);
    }
    EXPECT_EQ(Engine::handleEvent(static_cast<Engine::SupervisionEvent>(5)), -1);
    EXPECT_NE(console().find("Incomming event has no counterpart in MultiCastProtocolState supervision state "
                             "machine. Incomming event code: 5\n"),
              std::string::npos);
    Bytes broken = Server::connect(ICONN, {Server::node({"10.0.0.7"}, 4)});
    broken[12] = broken[13] = broken[14] = broken[15] = 0xFF;  // DataSize -1
    fake().feed(broken);
    EXPECT_NE(console().find("serious error in getCONNInfo"), std::string::npos);
    // The second argument is the interface. Before a connection stands, the engine follows a frame
    // to another interface; afterwards it ignores such frames.
    fake().feed(Server::other(ALIVE), 1);
    EXPECT_NE(console().find("Change interface. New interface: 1 Old interface: 0"), std::string::npos);
    EXPECT_EQ(Engine::handleEvent(nullptr), -1);
    EXPECT_NE(console().find("Error. Data pointer in MultiCastProtocolState::handleEvent must not be zero\n"),
              std::string::npos);
}

// A frame that an interrupt delivers during a boot call waits for the call's end.
TEST_F(ConnectTest, AFrameFromAnInterruptInsideABootCallIsServedAfterIt) {
    registerFakes(1);
    fake().addresses = {"10.0.0.7"};
    // The hook runs inside the transport's connect, before the engine has a connect waiting.
    // Served at that moment the ICONN would be ignored, as an early one is in the test above.
    fake().onConnect = [this] { fake().feedFromInterrupt(Server::connect(ICONN, {Server::node({"10.0.0.7"}, 6)})); };
    startConnect();
    EXPECT_EQ(Engine::ownPS, 6) << "served once the call returned, with its connect waiting";
    EXPECT_EQ(fake().sentOfType(CONND).size(), 1u);
}

TEST_F(ConnectTest, OnceConnectedOnlyTheConnectionsTransportAndInterfaceAreServed) {
    registerFakes(2);
    fake(1).addresses = {"10.0.0.7"};
    connectBoard();
    fake(1).feed(Server::other(PING));
    fake(0).feed(Server::other(PING), 1);
    EXPECT_TRUE(fake(1).sent.empty());
    EXPECT_TRUE(fake(0).sent.empty());
    // The same frame from the right transport and interface is answered, which shows that the
    // silence before it was the filter at work.
    fake(0).feed(Server::other(PING));
    EXPECT_EQ(fake(0).sentOfType(ALIVE).size(), 1u);
}

TEST_F(ConnectTest, DisconnectSendsDiscnAndItsWriteEventDisconnectsEveryTransport) {
    registerFakes(2);
    connectBoard();
    fake(1).calls.clear();
    EXPECT_EQ(calls.disconnect(), 0);
    // The boot state is Idle at once, while the transports stay up until the write event, so that
    // the DISCN can still leave.
    EXPECT_EQ(BootState::bootState, BootState::Idle);
    ASSERT_EQ(fake().sentOfType(DISCN).size(), 1u);
    EXPECT_EQ(fake().count("disconnect 1"), 0) << "not before the DISCN left";
    fake().deliverWrite();
    EXPECT_EQ(fake(0).count("disconnect 1"), 1);
    EXPECT_EQ(fake(1).count("disconnect 1"), 1);
    EXPECT_EQ(Engine::disconnectedDone, 1);
}

TEST_F(ConnectTest, ADiscnThatCannotBeSentDisconnectsAtOnce) {
    registerFakes(2);
    connectBoard();
    // With the send refused no write event will ever come, so the disconnect of all transports has
    // to happen inside the call.
    fake().frameSeen[0] = false;  // the transport now refuses
    EXPECT_EQ(calls.disconnect(), 0);
    EXPECT_EQ(fake(0).count("disconnect 1"), 1);
    EXPECT_EQ(fake(1).count("disconnect 1"), 1);
}

TEST_F(ConnectTest, AfterADisconnectDiscnRepeatsUntilTheServersConn) {
    registerFakes(1);
    connectBoard(2);
    calls.disconnect();
    fake().deliverAllWrites();
    fake().sent.clear();
    startConnect();
    EXPECT_TRUE(fake().sent.empty()) << "refused: no frame in yet";
    stepMs(200);
    EXPECT_TRUE(fake().sent.empty());
    fake().feed(Server::other(ALIVE));  // any frame gives the transport its destination
    stepMs(200);
    EXPECT_EQ(fake().sentOfType(DISCN).size(), 1u);
    // The repeater runs every 200 ms: one DISCN from the step before and three from these 600 ms
    // make four.
    stepMs(600);
    EXPECT_EQ(fake().sentOfType(DISCN).size(), 4u);
    fake().feed(Server::connect(CONN, {Server::node({"10.0.0.7"}, 5)}));
    EXPECT_EQ(fake().sentOfType(CONND).size(), 1u);
    EXPECT_EQ(Engine::ownPS, 5);
    // Five more would have gone out in this time if the repeater still ran.
    stepMs(1000);
    EXPECT_EQ(fake().sentOfType(DISCN).size(), 4u) << "the CONN stopped the repeater";
    fake().feed(Server::other(PING));
    EXPECT_EQ(BootState::bootState, BootState::Connected);
}

TEST_F(ConnectTest, AConnectBeforeTheDiscnsWriteEventCompletesThatDisconnectFirst) {
    registerFakes(1);
    connectBoard();
    calls.disconnect();  // the DISCN's write event still pending
    fake().calls.clear();
    startConnect();
    // The old connection is taken down before the new connect. In the other order its disconnect
    // would hit the new connection.
    EXPECT_EQ(fake().calls, (std::vector<std::string>{"disconnect 1", "connect 0"}));
    // The DISCN's write event arrives late and must not disconnect a second time.
    fake().deliverAllWrites();
    EXPECT_EQ(fake().count("disconnect 1"), 1) << "the new connection stays up";
    EXPECT_EQ(BootState::bootState, BootState::Ready);
}

TEST_F(ConnectTest, ADisconnectInReadyLetsTheNextConnectConnect) {
    registerFakes(1);
    connectBoard();
    calls.disconnect();
    fake().deliverAllWrites();
    startConnect();
    fake().calls.clear();
    fake().sent.clear();
    // The answer is 1 because no connection was complete, but the state, the transport and the
    // waiting connect are still cleaned up.
    EXPECT_EQ(calls.disconnect(), 1);
    EXPECT_EQ(BootState::bootState, BootState::Idle);
    EXPECT_EQ(fake().calls, (std::vector<std::string>{"disconnect 1"}));
    EXPECT_EQ(Engine::connectflag, 0);
    stepMs(1000);
    EXPECT_TRUE(fake().sentOfType(DISCN).empty()) << "the repeater stopped";

    fake().sent.clear();
    startConnect();
    EXPECT_EQ(BootState::bootState, BootState::Ready);
    fake().feed(Server::connect(CONN, {Server::node({"10.0.0.7"}, 3)}));
    fake().feed(Server::other(PING));
    EXPECT_EQ(BootState::bootState, BootState::Connected);
}

TEST_F(ConnectTest, DisconnectBeforeTheFirstConnectDoneDisconnectsTheTransports) {
    registerFakes(1);
    // Even in Idle, where the boot state answers 1 and stays, the transport is disconnected.
    EXPECT_EQ(calls.disconnect(), 1);
    EXPECT_EQ(fake().count("disconnect 1"), 1);
}

using ConnectDeathTest = ConnectTest;
TEST_F(ConnectDeathTest, AnIconnAfterTheConnectionReloadsTheBoard) {
    // The threadsafe style starts the test program anew for the child, which then runs this test
    // from the beginning.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The ICONN names another board, so the reload does not depend on whose address it carries. If
    // no reload happens, the child reaches _exit(0) and the exit code does not match.
    EXPECT_EXIT(
        {
            connectBoard();
            fake().feed(Server::connect(ICONN, {Server::node({"10.0.0.9"}, 1)}));
            _exit(0);
        },
        testing::ExitedWithCode(HostedPorts::resetExitCode), "");
}
}  // namespace
