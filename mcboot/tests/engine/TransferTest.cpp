// Messages from the load server into the ring, and the board's own messages.
#include "mcboot/tests/engine/EngineBench.h"
#include "prom/kernel/BootAdm.h"

namespace {
class TransferTest : public EngineBench {
protected:
    // Gives one list of missing frame numbers per NAK, in order of sending; download reads NAKs by
    // the same layout.
    std::vector<std::vector<int>> nakLists() const {
        std::vector<std::vector<int>> lists;
        for (auto& f : FakeTransport::fakes[0].sentOfType(NAK)) {
            std::vector<int> numbers;
            for (int k = 0; k < word(f, 3) / 4; ++k)
                numbers.push_back(word(f, 8 + k));
            lists.push_back(numbers);
        }
        return lists;
    }
};

TEST_F(TransferTest, ALosslessDownloadIsAcknowledgedAndHandedOut) {
    connectBoard();
    Bytes message = Server::pattern(5000, 1);
    download(7, message, 1500);
    auto rdy = fake().sentOfType(RDY);
    ASSERT_EQ(rdy.size(), 1u);
    EXPECT_EQ(msgNoOf(rdy[0]), 7);
    EXPECT_EQ(word(rdy[0], 4), 3) << "SourceId";
    auto ack = fake().sentOfType(ACK);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(msgNoOf(ack[0]), 7);
    EXPECT_TRUE(fake().sentOfType(NAK).empty());
    EXPECT_EQ(takeMessage(), message);

    // The hook runs inside the send, so it sees the engine's state at the moment the ACK goes out;
    // a check after download could not tell the order.
    fake().onSend = [this] {
        if (typeOf(fake().sent.back()) == ACK) {
            EXPECT_EQ(BootState::pointerArrayEmpty, 0) << "recorded before the ACK leaves";
        }
    };
    download(9, Server::pattern(700, 1), 1500);
    fake().onSend = nullptr;
    takeMessage();
    // Two ACKs are there so far, one each for messages 7 and 9. The ETR for 7 must add none,
    // because 9 is now the last message completed.
    fake().feed(Server::other(ETR, 7));
    EXPECT_EQ(fake().sentOfType(ACK).size(), 2u) << "only the last message completed here";
    fake().feed(Server::other(ETR, 9));
    EXPECT_EQ(fake().sentOfType(ACK).size(), 3u) << "a repeated ETR is acknowledged again";
}

TEST_F(TransferTest, LostAndDuplicatedFramesAreRepairedThroughNaks) {
    connectBoard();
    Bytes message = Server::pattern(14680, 2);  // 10 frames of 1468 bytes
    fake().feed(Server::strFor(8, message, 1500));
    for (int i : {0, 1, 1, 2, 4, 5, 6, 8, 8})
        fake().feed(Server::dfr(8, i, message, 1500));
    fake().feed(Server::other(ETR, 8));
    // Frames 3, 7 and 9 were not fed, and the repeated 1 and 8 must not count in their place.
    // Frame 9 is the last one, so its loss is known just from the STR's frame count.
    EXPECT_EQ(nakLists(), (std::vector<std::vector<int>>{{3, 7, 9}}));
    EXPECT_TRUE(fake().sentOfType(ACK).empty());
    for (int i : {9, 3, 7, 7})
        fake().feed(Server::dfr(8, i, message, 1500));
    fake().feed(Server::other(ETR, 8));
    EXPECT_EQ(fake().sentOfType(ACK).size(), 1u);
    EXPECT_EQ(takeMessage(), message);
}

TEST_F(TransferTest, OneNakCarriesOnlyTheNumbersThatFitInAFrame) {
    // A 64-byte frame leaves 32 bytes after the header, room for 8 numbers of 4 bytes, so a NAK
    // for 20 missing frames can list only 0 to 7.
    fake().frameSize[0] = 64;
    connectBoard();
    Bytes message = Server::pattern(20 * 32, 3);
    fake().feed(Server::strFor(2, message, 64));
    fake().feed(Server::other(ETR, 2));
    EXPECT_EQ(nakLists(), (std::vector<std::vector<int>>{{0, 1, 2, 3, 4, 5, 6, 7}}));
    // download answers whatever NAK it finds in sent, so the old one has to go first.
    fake().sent.clear();
    download(2, message, 64);
    EXPECT_EQ(fake().sentOfType(ACK).size(), 1u);
    EXPECT_EQ(takeMessage(), message);
}

TEST_F(TransferTest, InconsistentStrsAndDfrsOfTheWrongLengthAreIgnored) {
    connectBoard();
    // The board's id is 3, and 3000 bytes at 1500 need 3 frames. Each case breaks one thing: a
    // count of 2 is too small, a size of 0 leaves nothing to send, 2000 exceeds the interface's
    // 1500, 32 leaves no payload, and the lists leave out board 3.
    struct Case {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"frame count", Server::str(3, 3000, 1500, 2)},
        {"no bytes", Server::str(3, 0, 1500, 0)},
        {"frames too big", Server::str(3, 3000, 2000, 2)},
        {"frames without payload", Server::str(3, 3000, 32, 0)},
        {"another board", Server::str(3, 3000, 1500, 3, Include, {1, 2})},
        {"board excluded", Server::str(3, 3000, 1500, 3, Exclude, {3})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake().feed(c.frame);
        EXPECT_TRUE(fake().sent.empty());
        EXPECT_EQ(Engine::stateReceive, Engine::Idle_re);
    }
    Bytes message = Server::pattern(3000, 4);
    fake().feed(Server::strFor(3, message, 1500, Include, {7, 3}));
    EXPECT_EQ(fake().sentOfType(RDY).size(), 1u);
    Bytes shortFrame = Server::dfr(3, 0, message, 1500);
    // Four bytes go from the end and from the size field, 1468 (05 BC) becoming 1464 (05 B8), so
    // the frame agrees with itself and just fails to fill slot 0.
    shortFrame.resize(shortFrame.size() - 4);
    shortFrame[15] -= 4;  // DataSize
    fake().feed(shortFrame);
    EXPECT_EQ(Engine::receivedFrames, 0) << "a DFR must fill its slot";
}

TEST_F(TransferTest, AStrForAnotherMessageInReceiveGivesTheOldRoomBack) {
    // The ring has 4000 bytes: 3000 and 3500 cannot both be held, so message 5 gets its RDY only
    // if the room of the unfinished message 4 is taken back.
    connectBoard(3, 4000);
    Bytes first = Server::pattern(3000, 5);
    fake().feed(Server::strFor(4, first, 1500));
    fake().feed(Server::dfr(4, 0, first, 1500));
    fake().feed(Server::strFor(4, first, 1500));
    EXPECT_EQ(fake().sentOfType(RDY).size(), 2u) << "a repeated STR";
    fake().feed(Server::str(5, 100, 1500, 1, Include, {1}));
    EXPECT_EQ(fake().sentOfType(RDY).size(), 2u) << "another board's STR";
    Bytes second = Server::pattern(3500, 6);  // fits only where the first one was
    download(5, second, 1500);
    auto rdy = fake().sentOfType(RDY);
    ASSERT_EQ(rdy.size(), 3u);
    EXPECT_EQ(msgNoOf(rdy[2]), 5);
    EXPECT_EQ(takeMessage(), second);
}

TEST_F(TransferTest, NoRoomAnswersSusAndAReleaseLetsTheNextStrIn) {
    connectBoard(3, 4000);
    Bytes first = Server::pattern(3000, 7);
    download(1, first, 1500);
    Bytes second = Server::pattern(3000, 8);
    fake().sent.clear();
    fake().feed(Server::strFor(2, second, 1500));
    ASSERT_EQ(fake().sentOfType(SUS).size(), 1u);
    EXPECT_NE(console().find("A SUS frame will be sent\n"), std::string::npos);
    fake().feed(Server::other(ETR, 2));
    EXPECT_TRUE(fake().sentOfType(ACK).empty()) << "a suspended board does not acknowledge";
    EXPECT_EQ(takeMessage(), first);
    download(2, second, 1500);
    EXPECT_EQ(fake().sentOfType(ACK).size(), 1u);
    EXPECT_EQ(takeMessage(), second);
}

TEST_F(TransferTest, ABoardLeftOutOfATransferDoesNotAcknowledgeIt) {
    connectBoard();
    download(1, Server::pattern(100, 9), 1500);
    takeMessage();
    fake().sent.clear();
    // The board is 3, so the list leaves it out, and the ETR must draw neither an ACK nor a NAK.
    fake().feed(Server::str(2, 100, 1500, 1, Include, {1, 2}));
    fake().feed(Server::other(ETR, 2));
    EXPECT_TRUE(fake().sent.empty());
}

TEST_F(TransferTest, AFailedAllocationIsNoRoom) {
    connectBoard();
    auto saved = BootAdm::kernel.alloc;
    BootAdm::kernel.alloc = [](uint32_t, void*) -> void* { return nullptr; };
    fake().feed(Server::str(2, 100, 1500, 1));
    char data[100] = {};
    int put = calls.put(data, sizeof data);
    // Put back before the checks, so that nothing after this runs without an allocator; the kernel
    // is shared by every test in the process.
    BootAdm::kernel.alloc = saved;
    EXPECT_EQ(put, -1);
    EXPECT_EQ(BootState::bootState, BootState::Connected);
    EXPECT_EQ(Engine::stateTransmit, Engine::Idle_tr);
    EXPECT_EQ(fake().sent.size(), 0u) << "neither SUS nor STR could be built";
    download(3, Server::pattern(100, 10), 1500);
    EXPECT_EQ(fake().sentOfType(ACK).size(), 1u);
}

TEST_F(TransferTest, APutIsSentFrameByFrameRepairedAndAcknowledged) {
    connectBoard();
    Bytes message = Server::pattern(3000, 11);  // 3 frames
    ASSERT_EQ(calls.put(reinterpret_cast<char*>(message.data()), 3000), 0);
    EXPECT_EQ(BootState::bootState, BootState::Transmit);
    ASSERT_EQ(fake().sent.size(), 1u);
    Bytes strFrame = fake().sent[0];
    EXPECT_EQ(typeOf(strFrame), STR);
    EXPECT_EQ(msgNoOf(strFrame), 1);
    EXPECT_EQ(word(strFrame, 8), 3000);
    EXPECT_EQ(word(strFrame, 9), 1500);
    EXPECT_EQ(word(strFrame, 10), 3);
    EXPECT_EQ(word(strFrame, 11), Exclude);
    fake().sent.clear();
    // Drops the STR's own write event, so that the events that follow start with the first DFR's.
    fake().pendingWrites.clear();

    fake().feed(Server::other(RDY, 1));
    // The RDY itself sends frame 0; three write events then bring frames 1 and 2 and the ETR, the
    // fourth is the ETR's own, and the fifth call finds nothing to deliver.
    for (int i = 0; i < 5; ++i)
        fake().deliverWrite();
    std::vector<int> types;
    // A DFR is noted as 100 plus its frame number, so 102 is frame 2; other frames keep their
    // type.
    for (auto& f : fake().sent)
        types.push_back(typeOf(f) == DFR ? 100 + frNoOf(f) : typeOf(f));
    EXPECT_EQ(types, (std::vector<int>{100, 101, 102, ETR})) << "one DFR per write event, then ETR";
    Bytes rebuilt;
    for (int i = 0; i < 3; ++i)
        rebuilt.insert(rebuilt.end(), fake().sent[i].begin() + 32, fake().sent[i].end());
    EXPECT_EQ(rebuilt, message);

    fake().sent.clear();
    fake().feed(Server::nak(1, {1, 3, 99}));  // 3 and 99 are not frames of the message
    fake().deliverAllWrites();
    types.clear();
    for (auto& f : fake().sent)
        types.push_back(typeOf(f) == DFR ? 100 + frNoOf(f) : typeOf(f));
    EXPECT_EQ(types, (std::vector<int>{101, ETR}));
    fake().sent.clear();
    fake().feed(Server::nak(1, {0, 2}));  // a second round
    fake().deliverAllWrites();
    types.clear();
    for (auto& f : fake().sent)
        types.push_back(typeOf(f) == DFR ? 100 + frNoOf(f) : typeOf(f));
    EXPECT_EQ(types, (std::vector<int>{100, 102, ETR}));
    fake().feed(Server::other(ACK, 1));
    EXPECT_EQ(BootState::bootState, BootState::Connected);
    EXPECT_EQ(Engine::stateTransmit, Engine::Idle_tr);
    EXPECT_EQ(Engine::sendMsg, nullptr);
}

// A fast server (or a stack that delivers while it sends) completes the
// whole message before the put's own STR send has returned.
TEST_F(TransferTest, APutAcknowledgedWhileItsStrIsBeingSentEndsConnected) {
    connectBoard();
    Bytes message = Server::pattern(100, 12);
    bool answered = false;
    fake().onSend = [&] {
        if (answered || typeOf(fake().sent.back()) != STR)
            return;
        // Set before feeding, because the DFR and ETR sent from here run this hook again. The
        // STR's write event is already queued, so deliverAllWrites reports it too.
        answered = true;
        fake().feed(Server::other(RDY, 1));
        fake().deliverAllWrites();
        fake().feed(Server::other(ACK, 1));
    };
    ASSERT_EQ(calls.put(reinterpret_cast<char*>(message.data()), 100), 0);
    fake().onSend = nullptr;
    ASSERT_TRUE(answered);
    EXPECT_EQ(fake().sentOfType(ETR).size(), 1u);
    // The put must not go back to Transmit on its return, after the ACK has already ended the
    // message.
    EXPECT_EQ(BootState::bootState, BootState::Connected);
    EXPECT_EQ(calls.disconnect(), 0) << "the board can leave";
}

TEST_F(TransferTest, UnansweredStrAndEtrAreResentByTheirTimers) {
    connectBoard(3);
    char data[10] = {};
    calls.put(data, sizeof data);
    EXPECT_EQ(Engine::timerDuration(), 5300u);
    // 5280 ms is just short of the 5300 ms timer; 20 more reach it and bring the second STR, and
    // the third shows that the timer starts again.
    stepMs(5280);  // the timer's tick is a little under 1 ms
    EXPECT_EQ(fake().sentOfType(STR).size(), 1u);
    stepMs(20);
    EXPECT_EQ(fake().sentOfType(STR).size(), 2u);
    stepMs(5300);
    EXPECT_EQ(fake().sentOfType(STR).size(), 3u);
    // The three STRs left write events behind; with them gone, the next one is that of the single
    // DFR.
    fake().pendingWrites.clear();
    fake().feed(Server::other(RDY, 1));
    fake().deliverWrite();  // the frame left: ETR
    EXPECT_EQ(fake().sentOfType(ETR).size(), 1u);
    stepMs(5300);
    EXPECT_EQ(fake().sentOfType(ETR).size(), 2u);
    EXPECT_EQ(fake().sentOfType(STR).size(), 3u) << "the RDY stopped the STR's timer";
    fake().feed(Server::other(ACK, 1));
    // 20 seconds would cover three more expiries of 5300 ms, so a timer left running after the ACK
    // would show.
    stepMs(20000);
    EXPECT_EQ(fake().sentOfType(ETR).size(), 2u);
    EXPECT_EQ(BootState::bootState, BootState::Connected);
}

// The expiry's signal is posted, then the answer comes before it runs.
TEST_F(TransferTest, AnAnswerBetweenATimersExpiryAndItsSignalLeavesNoResend) {
    connectBoard(3);
    char data[10] = {};
    calls.put(data, sizeof data);
    // The argument packs the timer's count above its two-bit id: a count of 5 with id 1 would be 5
    // << 2 | 1 = 21. It is built before the RDY is fed, so it carries the count of the timer that
    // was still running.
    void* rdyExpired = reinterpret_cast<void*>(uintptr_t(Engine::timerCount[Engine::RdyTimeout]) << 2 |
                                               Engine::RdyTimeout);
    fake().pendingWrites.clear();
    fake().feed(Server::other(RDY, 1));
    Engine::timeoutHandler(rdyExpired);
    EXPECT_EQ(fake().sentOfType(STR).size(), 1u);
    EXPECT_EQ(Engine::rdyTimeoutSet, 0);

    fake().deliverWrite();  // ETR
    void* ackExpired = reinterpret_cast<void*>(uintptr_t(Engine::timerCount[Engine::AckTimeout]) << 2 |
                                               Engine::AckTimeout);
    fake().feed(Server::other(ACK, 1));
    Engine::timeoutHandler(ackExpired);
    EXPECT_EQ(fake().sentOfType(ETR).size(), 1u) << "the message is gone: nothing is re-sent";
    EXPECT_EQ(Engine::ackTimeoutSet, 0);
    stepMs(20000);
    EXPECT_EQ(fake().sentOfType(STR).size(), 1u);
    EXPECT_EQ(fake().sentOfType(ETR).size(), 1u);

    Engine::timeoutHnd(reinterpret_cast<void*>(3));
    EXPECT_NE(console().find("Serious error. Timeout expired with unknown id"), std::string::npos);
}

TEST_F(TransferTest, ANakWhileFramesStillGoOutIsRepairedAfterTheAck) {
    connectBoard();
    Bytes message = Server::pattern(3000, 13);
    calls.put(reinterpret_cast<char*>(message.data()), 3000);
    fake().pendingWrites.clear();
    fake().feed(Server::other(RDY, 1));
    // Frame 0 is out, and frames 1 and 2 are still to come. The repair waits, so the first ACK
    // does not end the message: frame 0 and an ETR go out again, and the state stays Transmit
    // until the second ACK.
    fake().feed(Server::nak(1, {0}));
    fake().deliverAllWrites();
    fake().feed(Server::other(ACK, 1));
    fake().deliverAllWrites();
    std::vector<int> types;
    for (auto& f : fake().sent)
        types.push_back(typeOf(f) == DFR ? 100 + frNoOf(f) : typeOf(f));
    EXPECT_EQ(types, (std::vector<int>{STR, 100, 101, 102, ETR, 100, ETR}));
    EXPECT_EQ(BootState::bootState, BootState::Transmit);
    fake().feed(Server::other(ACK, 1));
    EXPECT_EQ(BootState::bootState, BootState::Connected);
}

TEST_F(TransferTest, AMessageReceivedWhileTransmittingIsKept) {
    connectBoard();
    char data[10] = {};
    calls.put(data, sizeof data);
    Bytes message = Server::pattern(500, 12);
    // The put waits for its RDY while message 4 comes in whole; receiving must not disturb the
    // state Transmit, and the message has to be kept until the put is done.
    download(4, message, 1500);
    EXPECT_EQ(BootState::bootState, BootState::Transmit);
    // The writes of the STR and of the download's answers are dropped, so the one delivered next
    // is the DFR's.
    fake().pendingWrites.clear();
    fake().feed(Server::other(RDY, 1));
    fake().deliverWrite();
    fake().feed(Server::other(ACK, 1));
    EXPECT_EQ(BootState::bootState, BootState::Connected);
    EXPECT_EQ(takeMessage(), message);
}
}  // namespace
