// The boot state machine's table and its receive ring.
#include <map>
#include <random>
#include "mcboot/tests/engine/EngineBench.h"

namespace {
using S = BootState::State;
using E = BootState::Event;

// Drives the static BootState directly. The helpers change bootState only for the length of one
// event and then put it back, so a test can prepare messages in whatever state it is about to
// examine.
class BootStateTest : public EngineBench {
protected:
    // A ring of `length` bytes set up as a connect does.
    void ringOf(int length) {
        // The connect data is complete and connectToken points to it before allocateDataBuffer
        // runs, so the ring has its address and length by then.
        connectData = PendlConnectData{};
        connectData.buffer = ring;
        connectData.bufferLength = length;
        BootState::connectToken = &connectData;
        ASSERT_EQ(BootState::allocateDataBuffer(), 0);
    }
    // Reserves and records a message as the engine does.
    char* receive(unsigned size) {
        char* block = BootState::getMemBufferStart(size);
        // A null block means that the ring had no room or the request was refused. Nothing is
        // recorded then, and the caller gets the null.
        if (block) {
            S saved = BootState::bootState;
            // Idle would answer MessageReceived with 1 and record nothing, so the event is sent in
            // Connected.
            BootState::bootState = BootState::Connected;
            EXPECT_EQ(BootState::handleEvent(BootState::MessageReceived, block), 0);
            BootState::bootState = saved;
        }
        return block;
    }
    int release(char* pointer) {
        S saved = BootState::bootState;
        // Connected is the only state that serves ReleaseBuffer, as the table below shows.
        BootState::bootState = BootState::Connected;
        Driver::Args args{};
        args.releaseData.buffer = pointer;
        int result = BootState::handleEvent(BootState::ReleaseBuffer, &args);
        BootState::bootState = saved;
        return result;
    }
};

// Every cell of the table, from one context: a transport registered, a ring
// holding one 400-byte message, a connect-done seen, the engine unconnected.
TEST_F(BootStateTest, EveryCellOfTheTable) {
    struct Outcome {
        int result;
        S next;
    };
    const S states[] = {S::Idle, S::Ready, S::Connected, S::Receive, S::ReceiveFinish, S::Transmit};
    // The served cells; every other cell answers 1 and changes nothing.
    std::map<std::pair<S, E>, Outcome> served = {
        {{S::Idle, E::Connect}, {0, S::Ready}},
        {{S::Idle, E::ReqBuffer}, {1, S::Idle}},
        {{S::Idle, E::Disconnect}, {1, S::Idle}},
        {{S::Ready, E::ConnectTimeout}, {0, S::Idle}},
        {{S::Ready, E::ConnectDone}, {0, S::Connected}},
        {{S::Ready, E::ReqBuffer}, {1, S::Ready}},
        {{S::Ready, E::MessageReceived}, {0, S::Ready}},
        {{S::Ready, E::Disconnect}, {1, S::Idle}},
        {{S::Connected, E::ReqBuffer}, {0, S::ReceiveFinish}},
        {{S::Connected, E::PutBuffer}, {0, S::Transmit}},
        {{S::Connected, E::MessageReceived}, {0, S::Connected}},
        {{S::Connected, E::Disconnect}, {0, S::Idle}},
        {{S::Connected, E::ReleaseBuffer}, {0, S::Connected}},
        {{S::Receive, E::ReqBuffer}, {1, S::Receive}},
        {{S::Receive, E::GetBuffer}, {1, S::Receive}},
        {{S::Receive, E::MessageReceived}, {0, S::Receive}},
        {{S::Receive, E::Disconnect}, {1, S::Receive}},
        {{S::Receive, E::InterruptTransfer}, {0, S::Connected}},
        {{S::ReceiveFinish, E::ReqBuffer}, {1, S::ReceiveFinish}},
        {{S::ReceiveFinish, E::GetBuffer}, {0, S::ReceiveFinish}},
        {{S::ReceiveFinish, E::MessageReceived}, {0, S::ReceiveFinish}},
        {{S::ReceiveFinish, E::Disconnect}, {1, S::ReceiveFinish}},
        {{S::ReceiveFinish, E::InterruptTransfer}, {0, S::Connected}},
        {{S::Transmit, E::ReqBuffer}, {1, S::Transmit}},
        {{S::Transmit, E::MessageReceived}, {0, S::Transmit}},
        {{S::Transmit, E::MessageTransmited}, {0, S::Connected}},
        {{S::Transmit, E::Disconnect}, {1, S::Transmit}},
    };
    registerFakes(1);
    char putData[10] = {};
    int cells = 0;
    for (S state : states) {
        for (int e = 0; e < BootState::NoOfEvents; ++e) {
            SCOPED_TRACE(testing::Message() << "state " << state << " event " << e);
            // Both state machines keep their data in statics, so each cell starts from the load
            // values. Otherwise a Connect or Disconnect in one cell would change the context of
            // the next.
            BootState::restoreLoadValues();
            Engine::restoreLoadValues();
            ringOf(4096);
            // 400 bytes are more than the 288 of a first piece, so GetBuffer in ReceiveFinish
            // hands out only that piece and the state stays. The pointer is kept as the argument
            // for ReleaseBuffer.
            char* first = receive(400);
            ASSERT_NE(first, nullptr);
            BootState::getMemBufferStart(100);  // the next message under way
            BootState::connectDoneReceived = 1;
            // Set last, when the message is recorded and the context is complete, so that the
            // event below starts from exactly this state.
            BootState::bootState = state;

            Driver::Args args{};
            PendlConnectData cd{};
            cd.buffer = ring;
            cd.bufferLength = 4096;
            // Only these three events need input. The others get zeroed arguments, which GetBuffer
            // can fill in.
            switch (e) {
            case E::Connect: args.connectData = {sizeof cd, &cd}; break;
            case E::PutBuffer: args.putData = {sizeof putData, putData}; break;
            case E::ReleaseBuffer: args.releaseData.buffer = first; break;
            default: break;
            }
            auto it = served.find({state, static_cast<E>(e)});
            Outcome expected = it == served.end() ? Outcome{1, state} : it->second;
            // Answer and next state are checked apart because they do not follow from each other:
            // Disconnect in Ready answers 1 and still moves to Idle, while in Receive it answers 1
            // and stays.
            EXPECT_EQ(BootState::handleEvent(static_cast<E>(e), &args), expected.result);
            EXPECT_EQ(BootState::bootState, expected.next);
            ++cells;
        }
    }
    // Six states times eleven events. A new event changes the count and calls for a look at the
    // table.
    EXPECT_EQ(cells, 66);
}

TEST_F(BootStateTest, AMessageIsHandedOutInTwoPiecesAndFreedByTheSecond) {
    ringOf(4096);
    BootState::bootState = S::Connected;
    char* block = receive(1000);
    ASSERT_EQ(block, ring);
    BootState::bootState = S::Connected;
    // ReqBuffer only finds the waiting message and moves to ReceiveFinish. GetBuffer, which is
    // refused in Connected, delivers the bytes.
    ASSERT_EQ(BootState::handleEvent(E::ReqBuffer, nullptr), 0);
    EXPECT_EQ(BootState::bootState, S::ReceiveFinish);
    Driver::Args args{};
    ASSERT_EQ(BootState::handleEvent(E::GetBuffer, &args), 0);
    EXPECT_EQ(args.getData.buffer, ring);
    EXPECT_EQ(args.getData.noOfBytes, 288);
    EXPECT_EQ(BootState::bootState, S::ReceiveFinish);
    ASSERT_EQ(BootState::handleEvent(E::GetBuffer, &args), 0);
    EXPECT_EQ(args.getData.buffer, ring + 288);
    // The second piece is all that is left, 1000 - 288 = 712, and handing it out returns the state
    // to Connected.
    EXPECT_EQ(args.getData.noOfBytes, 712);
    EXPECT_EQ(BootState::bootState, S::Connected);

    release(ring);  // the first piece frees nothing
    EXPECT_EQ(BootState::pointerArrayEmpty, 0);
    EXPECT_EQ(BootState::emptyBuffer, ring);
    release(ring + 288);
    EXPECT_EQ(BootState::pointerArrayEmpty, 1);
    // emptyBuffer marks where the unreleased data begins. The release of the second piece moves it
    // past the whole message, both pieces together.
    EXPECT_EQ(BootState::emptyBuffer, ring + 1000);
}

TEST_F(BootStateTest, MessagesOf288BytesOrFewerAreOnePieceOfTheirLength) {
    for (unsigned size : {1u, 64u, 200u, 288u}) {
        SCOPED_TRACE(size);
        ringOf(4096);
        char* block = receive(size);
        // The state is set directly, in place of a ReqBuffer event.
        BootState::bootState = S::ReceiveFinish;
        Driver::Args args{};
        ASSERT_EQ(BootState::handleEvent(E::GetBuffer, &args), 0);
        EXPECT_EQ(args.getData.buffer, block);
        EXPECT_EQ(args.getData.noOfBytes, int(size));
        // One hand-out is enough up to and including 288 bytes, so the state is Connected at once
        // and releasing the block's start frees the message.
        EXPECT_EQ(BootState::bootState, S::Connected);
        release(block);
        EXPECT_EQ(BootState::pointerArrayEmpty, 1);
    }
}

TEST_F(BootStateTest, AnExactFitFillsTheRingAndAWrongReleaseKeepsItFull) {
    ringOf(1000);
    // The two blocks take 0..400 and 400..800, which leaves 200 bytes before the end. Once a is
    // released, 0..400 is free as well, but the two areas do not join.
    char* a = receive(400);
    char* b = receive(400);
    release(a);
    char* c = receive(396);  // no room before the end: placed at the start
    EXPECT_EQ(c, ring);
    char* d = receive(4);  // exactly the space up to emptyBuffer
    EXPECT_EQ(d, ring + 396);
    // fillBuffer and emptyBuffer are now both ring + 400. They also meet when the ring has run
    // empty, so this flag is needed to tell full from empty.
    EXPECT_EQ(BootState::messBufferFull, 1);
    EXPECT_EQ(receive(4), nullptr);
    release(c);  // not the oldest: nothing is freed
    EXPECT_EQ(BootState::messBufferFull, 1);
    EXPECT_EQ(receive(4), nullptr) << "the unreleased messages are not overwritten";
    release(b);
    EXPECT_EQ(BootState::messBufferFull, 0);
    // The oldest message is now c, which lies at the start, yet emptyBuffer stays at the end of b.
    // It moves to the start area only when c itself is released.
    EXPECT_EQ(BootState::emptyBuffer, ring + 800);
    release(c);
    EXPECT_EQ(BootState::emptyBuffer, ring + 396) << "the element's pointer plus its rounded size";
    release(d);
    EXPECT_EQ(BootState::emptyBuffer, ring + 400);
    EXPECT_EQ(BootState::pointerArrayEmpty, 1);
}

TEST_F(BootStateTest, ABlockEndingAtTheRingsEndMovesEmptyBufferToTheStart) {
    ringOf(1002);  // a length that is no multiple of 4
    char* a = receive(500);
    char* b = receive(501);  // ends at 1001, its rounded size reaches past the end
    ASSERT_EQ(b, ring + 500);
    // 501 rounds up to 504, and 500 + 504 = 1004 is past the length 1002, so the next message has
    // to begin at the start.
    EXPECT_EQ(BootState::fillBuffer, ring);
    release(a);
    release(b);
    // The release does the same rounding as the reservation. If the two differed, fillBuffer and
    // emptyBuffer would not meet again in the empty ring.
    EXPECT_EQ(BootState::emptyBuffer, ring);
    EXPECT_EQ(BootState::pointerArrayEmpty, 1);
    EXPECT_EQ(receive(900), ring) << "the emptied ring has its whole room";
}

TEST_F(BootStateTest, RingTextsAndLimits) {
    ringOf(1000);
    // A request as long as the whole ring is refused even when the ring is empty.
    EXPECT_EQ(BootState::getMemBufferStart(1000), nullptr);
    EXPECT_NE(console().find("Serious error. MultiCastBootState::getMemBufferStart called and too long buffer "
                             "requested\n"),
              std::string::npos);
    // 25000 bytes are far more than a hundred 4-byte messages need, so the pointer array runs out
    // before the ring does.
    ringOf(100000 / 4);
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(receive(4), nullptr) << i;
    clearConsole();
    EXPECT_EQ(receive(4), nullptr) << "a 101st unreleased message";
    EXPECT_NE(console().find("pointer array is full\n"), std::string::npos);
}

TEST_F(BootStateTest, ConnectWithoutARingFailsAndDisconnectsWithStatusZero) {
    registerFakes(1);
    PendlConnectData cd{};
    EXPECT_EQ(calls.connect(sizeof cd, &cd), -1);
    EXPECT_EQ(BootState::bootState, S::Idle);
    EXPECT_NE(console().find("Malloc returned zero pointer for data buffer"), std::string::npos);
    EXPECT_NE(console().find("Not possible to allocate data buffer of size: 0"), std::string::npos);
    // The transport is connected before the ring is set up, so a failed setup has to disconnect it
    // again. Its status is 0 here, where an ordinary disconnect passes 1.
    EXPECT_EQ(fake().calls, (std::vector<std::string>{"open", "connect 0", "disconnect 0"}));
}

TEST_F(BootStateTest, ARingSetUpAgainForgetsTheLastConnection) {
    ringOf(400);
    receive(200);
    receive(200);
    // Both flags get the opposite of their starting values, so the checks below show that the
    // setup writes them.
    BootState::flag = 0;
    BootState::deleteFlag = 1;
    ringOf(400);
    EXPECT_EQ(BootState::messBufferFull, 0);
    EXPECT_EQ(BootState::pointerArrayEmpty, 1);
    EXPECT_EQ(BootState::flag, 1);
    EXPECT_EQ(BootState::deleteFlag, 0);
    EXPECT_EQ(receive(200), ring);
}

// The ring against a model: random sizes, oldest-first releases.
TEST_F(BootStateTest, RingAgainstAModel) {
    std::mt19937 random(47);
    for (int round = 0; round < 40; ++round) {
        int length = 200 + static_cast<int>(random() % 5000);
        SCOPED_TRACE(testing::Message() << "ring " << length);
        ringOf(length);
        std::deque<std::pair<char*, unsigned>> held;
        for (int step = 0; step < 600; ++step) {
            // While something is held, two of three steps take a block. That keeps the ring
            // crowded, so wrapping and refusals come up often.
            bool take = held.empty() || random() % 3 != 0;
            if (take) {
                unsigned size = 1 + random() % (length / 2);
                char* block = receive(size);
                // A refusal is a normal outcome here, from a full ring or a full pointer array,
                // and leaves the model as it was.
                if (!block)
                    continue;
                // Sizes are rounded up to 4 when the ring advances, so each block starts on a
                // multiple of 4 whatever the sizes before it were.
                EXPECT_EQ((block - ring) % 4, 0);
                EXPECT_LE(block + size, ring + length) << "never split at the end";
                for (auto& [p, s] : held)
                    EXPECT_TRUE(block + size <= p || p + s <= block) << "overlaps an unreleased message";
                held.emplace_back(block, size);
                // Straight after a reservation the two pointers can meet only because the ring is
                // full.
                EXPECT_EQ(BootState::messBufferFull, BootState::fillBuffer == BootState::emptyBuffer);
                EXPECT_LE(held.size(), 100u);
            } else {
                release(held.front().first);
                held.pop_front();
                EXPECT_EQ(BootState::messBufferFull, 0);
            }
        }
        while (!held.empty()) {
            release(held.front().first);
            held.pop_front();
        }
        EXPECT_EQ(BootState::pointerArrayEmpty, 1);
        // Wherever the ring ran empty, one side of that place is at least half the length.
        EXPECT_NE(receive(length / 2), nullptr) << "an emptied ring has room again";
    }
}
}  // namespace
