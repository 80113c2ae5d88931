// The engine on the PROM kernel of the hosted board (signal ring, timeouts on
// the virtual clock, PromDb, heap), with fake transports registered through
// control 4 and a scripted load server that builds frames with the codec.
#pragma once
#include <gtest/gtest.h>
#include <deque>
#include <functional>
#include <string>
#include <vector>
#include "mcboot/codec/VexMulticastFrame.h"
#include "mcboot/engine/MultiCastBootProtocolDriver.h"
#include "mcboot/engine/MultiCastBootState.h"
#include "mcboot/engine/MultiCastProtocolState.h"

using Bytes = std::vector<uint8_t>;
using Driver = MultiCastBootProtocolDriver;
using BootState = MultiCastBootState;
using Engine = MultiCastProtocolState;

// A transport as the engine sees it: records what it is asked, answers the
// board's addresses and frame sizes, refuses sends on an interface where no
// frame came in, and reports a write event per accepted send when the test
// delivers it.
struct FakeTransport {
    static constexpr int maxFakes = 3;
    static constexpr int maxInterfaces = 4;

    int number = 0;
    KoralDriver record{};
    std::vector<std::string> addresses;  // the addresses naming this board
    int frameSize[maxInterfaces] = {1500, 1500, 1500, 1500};
    bool frameSeen[maxInterfaces] = {};
    int connectResult = 0;
    int interfaces = 1;
    std::vector<Bytes> sent;
    std::vector<std::string> calls;  // "connect 0", "disconnect 1", "activeInterface 0", "open", "close"
    std::deque<int> pendingWrites;   // interface of each accepted send
    std::function<void()> onSend, onConnect;  // run inside the call

    int slot() const { return Driver::slotOf(&record); }
    // Posts a received frame from a signal, as the real transports do.
    void feed(const Bytes& frame, int interface = 0);
    // The same from an interrupt (line 5): the frame waits for the interrupt to be taken.
    void feedFromInterrupt(const Bytes& frame, int interface = 0);
    // Delivers the oldest pending write event; false when none.
    bool deliverWrite();
    void deliverAllWrites(int bound = 10000);
    // Sent frames of a type.
    std::vector<Bytes> sentOfType(int type) const;
    int count(const std::string& call) const;

    static FakeTransport fakes[maxFakes];
    static void resetAll();
};

// Header words of a frame in host order.
int word(const Bytes& frame, int index);
inline int typeOf(const Bytes& frame) { return word(frame, 0); }
inline int msgNoOf(const Bytes& frame) { return word(frame, 1); }
inline int frNoOf(const Bytes& frame) { return word(frame, 2); }

// The load server's frames.
namespace Server {
Bytes frame(VexMulticastFrame&& built);
Bytes other(VexFrameType type, int msgNo = -1, int frNo = -1, int sourceId = 1000);
VexMulticastNodeId node(const std::vector<std::string>& addresses, int id);
Bytes connect(VexFrameType type, const std::vector<VexMulticastNodeId>& nodes);  // CONN or ICONN
Bytes str(int msgNo, int msgSize, int frameSize, int frames, VexSelectType select = Exclude,
          const std::vector<int>& list = {});
Bytes strFor(int msgNo, const Bytes& message, int frameSize, VexSelectType select = Exclude,
             const std::vector<int>& list = {});
Bytes dfr(int msgNo, int frNo, const Bytes& message, int frameSize);
Bytes nak(int msgNo, const std::vector<int>& numbers);
int frames(int size, int frameSize);
Bytes pattern(int size, int seed);
}  // namespace Server

class EngineBench : public testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    FakeTransport& fake(int n = 0) { return FakeTransport::fakes[n]; }
    // Registers fakes 0..n-1 through control 4 and opens them through control 1.
    void registerFakes(int n);
    // Steps the virtual clock.
    static void stepMs(unsigned ms);
    static std::string console();
    static void clearConsole();

    // The boot calls, as the loaded system has them.
    PendlBootDriverInterface calls{};
    alignas(4) static inline char ring[64 * 1024];
    PendlConnectData connectData{};
    int connectDoneCalls = 0;

    // Connect with `ringSize` bytes of ring, then ICONN naming the board as
    // `id` on fake 0, then the first PING: state Connected.
    void connectBoard(int id = 3, int ringSize = sizeof ring);
    // The server sends `message` as msgNo with frame size `frameSize`; the
    // frames in `lost` are not fed the first time; their repair follows the NAK.
    void download(int msgNo, const Bytes& message, int frameSize, const std::vector<int>& lost = {});
    // requestBuffer, getBuffer until the message is out, release: the bytes.
    Bytes takeMessage();
};
