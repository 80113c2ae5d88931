/*
 * Runs the boot engine against scripted transports. A fed frame is queued, and a kernel signal
 * hands it to Engine::hndEvent; what the engine sends comes back through control, which stores a
 * copy and queues a write event for the test to deliver. Frames fed from an interrupt take one
 * step more, through the handler on feedLine. The kernel boots once per process, while SetUp puts
 * back the engine, the driver and the fakes, so a test calls connectBoard before download or
 * takeMessage. The fakes and both inboxes are statics shared by all tests.
 */
#include "mcboot/tests/engine/EngineBench.h"
#include <string.h>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/tests/HostedProm.h"

FakeTransport FakeTransport::fakes[FakeTransport::maxFakes];

namespace {
constexpr unsigned feedLine = 5;
// Handles run from 100 to 102, one for each fake, so 0 or -1 maps to no fake and byHandle gives
// null.
constexpr int handleBase = 100;

FakeTransport* byHandle(int handle) {
    int n = handle - handleBase;
    return n >= 0 && n < FakeTransport::maxFakes ? &FakeTransport::fakes[n] : nullptr;
}

int control(int handle, unsigned code, void* argument) {
    FakeTransport* t = byHandle(handle);
    if (!t)
        return -1;
    auto* args = static_cast<MultiCastBootDriver::ControlArgs*>(argument);
    switch (code) {
    case MultiCastBootDriver::connect:
        t->calls.push_back("connect " + std::to_string(args->connectData.driverId));
        args->connectData.noOfInterfaces = t->interfaces;
        if (t->onConnect)
            t->onConnect();
        return t->connectResult;
    case MultiCastBootDriver::send: {
        int i = args->sendData.interface;
        if (i < 0 || i >= FakeTransport::maxInterfaces || !t->frameSeen[i])
            return -1;
        auto* d = reinterpret_cast<uint8_t*>(args->sendData.data);
        // The bytes are copied and the write event is queued before onSend runs, so the hook can
        // read sent.back() and deliver the write while the engine is still inside its send.
        t->sent.emplace_back(d, d + args->sendData.size);
        t->pendingWrites.push_back(i);
        if (t->onSend)
            t->onSend();
        return args->sendData.size;
    }
    case MultiCastBootDriver::disconnect:
        t->calls.push_back("disconnect " + std::to_string(args->disconnectData.status));
        // Sends are refused again until a new frame is fed, and write events not yet delivered are
        // lost; sent and calls stay for the test to check.
        for (bool& seen : t->frameSeen)
            seen = false;
        t->pendingWrites.clear();
        return 0;
    case MultiCastBootDriver::compareNetworkAddress: {
        std::string address(args->compareNetworkAddressData.address, args->compareNetworkAddressData.length);
        for (auto& a : t->addresses)
            if (a == address)
                return 1;
        return 0;
    }
    case MultiCastBootDriver::activeInterface:
        t->calls.push_back("activeInterface " + std::to_string(args->activeInterfaceData.interface));
        return 0;
    case MultiCastBootDriver::getFrameSize: {
        int i = args->getFrameSizeData.interface;
        args->getFrameSizeData.sizeOfFrame = i >= 0 && i < FakeTransport::maxInterfaces ? t->frameSize[i] : 0;
        return 0;
    }
    default:
        return -1;
    }
}

// The arguments are ignored, so each fake needs its own instance with the number built in:
// openFake<2> returns 102.
template <int N>
int openFake(unsigned, void*, KoralDriver::OpenCallback, void*) {
    FakeTransport::fakes[N].calls.push_back("open");
    return handleBase + N;
}
int closeFake(int handle) {
    if (FakeTransport* t = byHandle(handle))
        t->calls.push_back("close");
    return 0;
}

// A frame on its way in, with the event that reports it.
struct Incoming {
    FakeTransport* transport;
    Bytes frame;
    Driver::EventValues values;
};
std::deque<Incoming> inbox;
std::deque<Incoming> interruptInbox;

// Each signal takes one frame, oldest first. The inbox can be empty when resetAll cleared it with
// a signal still posted.
void deliverIncoming(void*) {
    if (inbox.empty())
        return;
    // Taken off the queue before the engine runs, because handling it can feed further frames; the
    // local copy keeps the bytes alive during the call.
    Incoming in = inbox.front();
    inbox.pop_front();
    Engine::hndEvent(&in.values, in.frame.data());
}

// Owns the event that deliverWrite allocated; it is copied and freed before the engine can start
// the next write.
void deliverWriteEvent(void* argument) {
    auto* values = static_cast<Driver::EventValues*>(argument);
    Driver::EventValues v = *values;
    delete values;
    Engine::hndEvent(&v, nullptr);
}

// Empties the whole queue, since one interrupt may stand for several raises; each frame still gets
// its own signal because deliverIncoming takes just one.
void feedInterrupt() {
    while (!interruptInbox.empty()) {
        inbox.push_back(interruptInbox.front());
        interruptInbox.pop_front();
        Koral_driverSendSignal(deliverIncoming, nullptr);
    }
}

alignas(8) uint8_t workArea[4 << 20];
alignas(8) uint8_t instructionArea[64 << 10];
alignas(8) uint8_t promDbArea[8 << 10];
VexMemory segment;
PromInterface area{};
}  // namespace

void FakeTransport::feed(const Bytes& frame, int interface) {
    // Set first, so that an answer sent while the frame is handled is accepted. The interface must
    // be 0 to 3, as it is not checked.
    frameSeen[interface] = true;
    inbox.push_back({this, frame, {Driver::read, slot(), interface}});
    Koral_driverSendSignal(deliverIncoming, nullptr);
}

void FakeTransport::feedFromInterrupt(const Bytes& frame, int interface) {
    frameSeen[interface] = true;
    interruptInbox.push_back({this, frame, {Driver::read, slot(), interface}});
    HostedBoard::raiseIrq(feedLine);
}

bool FakeTransport::deliverWrite() {
    if (pendingWrites.empty())
        return false;
    int interface = pendingWrites.front();
    pendingWrites.pop_front();
    Koral_driverSendSignal(deliverWriteEvent, new Driver::EventValues{Driver::write, slot(), interface});
    return true;
}

// A write event can make the engine send the next frame, which queues another event, so the loop
// follows the chain; bound stops one that does not end.
void FakeTransport::deliverAllWrites(int bound) {
    for (int i = 0; i < bound && deliverWrite(); ++i) {
    }
}

std::vector<Bytes> FakeTransport::sentOfType(int type) const {
    std::vector<Bytes> out;
    for (auto& f : sent)
        if (typeOf(f) == type)
            out.push_back(f);
    return out;
}

int FakeTransport::count(const std::string& call) const {
    int n = 0;
    for (auto& c : calls)
        n += c == call;
    return n;
}

void FakeTransport::resetAll() {
    for (int n = 0; n < maxFakes; ++n) {
        FakeTransport& t = fakes[n];
        t = FakeTransport{};
        t.number = n;
        // These choices cover three fakes; with a larger maxFakes the extra ones would open as
        // fake 2.
        t.record.driverName = n == 0 ? "FakeTransport0" : n == 1 ? "FakeTransport1" : "FakeTransport2";
        t.record.open = n == 0 ? openFake<0> : n == 1 ? openFake<1> : openFake<2>;
        t.record.control = control;
        t.record.close = closeFake;
    }
    inbox.clear();
    interruptInbox.clear();
}

// Reads a big-endian word: 00 00 05 DC gives 1500. A frame too short for the word gives -1, and so
// does a word of all ones.
int word(const Bytes& frame, int index) {
    if (frame.size() < size_t(index * 4 + 4))
        return -1;
    const uint8_t* p = &frame[index * 4];
    return static_cast<int>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

namespace Server {
Bytes frame(VexMulticastFrame&& built) {
    auto* p = reinterpret_cast<const uint8_t*>(built.getFrame());
    return Bytes(p, p + built.getFrameSize());
}
Bytes other(VexFrameType type, int msgNo, int frNo, int sourceId) {
    return frame(VexMulticastFrame(type, sourceId, msgNo, frNo));
}
VexMulticastNodeId node(const std::vector<std::string>& addresses, int id) {
    VexMulticastNodeId n{};
    for (size_t i = 0; i < addresses.size() && i < 8; ++i) {
        memcpy(n.hwId[i], addresses[i].data(), addresses[i].size());
        n.hwIdlens[i] = static_cast<int32_t>(addresses[i].size());
    }
    n.id = id;
    return n;
}
Bytes connect(VexFrameType type, const std::vector<VexMulticastNodeId>& nodes) {
    VexMulticastFrame f(nodes.data(), static_cast<int>(nodes.size()), 1000);
    f.setType(type);
    return frame(std::move(f));
}
// Rounds up over the payload left after a 32-byte header: 3000 bytes at 1500 give (3000 + 1467) /
// 1468 = 3. The frame size must be above 32.
int frames(int size, int frameSize) { return (size + frameSize - 33) / (frameSize - 32); }
Bytes str(int msgNo, int msgSize, int frameSize, int n, VexSelectType select, const std::vector<int>& list) {
    return frame(VexMulticastFrame(list.data(), static_cast<int>(list.size()), select, msgNo, msgSize, frameSize, n,
                                   1000));
}
Bytes strFor(int msgNo, const Bytes& message, int frameSize, VexSelectType select, const std::vector<int>& list) {
    int size = static_cast<int>(message.size());
    return str(msgNo, size, frameSize, frames(size, frameSize), select, list);
}
// The last frame carries the rest: frame 2 of 3000 bytes at 1500 starts at 2936 and holds 64. frNo
// must lie within the message, or the length goes negative.
Bytes dfr(int msgNo, int frNo, const Bytes& message, int frameSize) {
    int split = frameSize - 32;
    int offset = frNo * split;
    int n = std::min<int>(split, static_cast<int>(message.size()) - offset);
    return frame(VexMulticastFrame(reinterpret_cast<const char*>(message.data()) + offset, n, msgNo, frNo, 1000));
}
Bytes nak(int msgNo, const std::vector<int>& numbers) {
    return frame(VexMulticastFrame(numbers.data(), static_cast<int>(numbers.size()), msgNo, 1000));
}
Bytes pattern(int size, int seed) {
    Bytes b(size);
    // i >> 8 keeps the pattern from repeating every 256 bytes: with seed 1, byte 0 is 13 and byte
    // 256 is 14, so misplaced frames show.
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return b;
}
}  // namespace Server

void EngineBench::SetUpTestSuite() {
    // gtest calls this for each suite and the fuzz target for each input, but the kernel is to be
    // booted once per process.
    static bool booted = false;
    if (booted)
        return;
    booted = true;
    HostedProm::powerOnAndPublish(area, segment, {workArea, sizeof workArea, instructionArea, sizeof instructionArea,
                                                  promDbArea, sizeof promDbArea});
    Exception::unmask_all_ext_interrupts();
    BootAdm::init();
    Exception::c_handler[feedLine] = feedInterrupt;
    Exception::unmask_ext_interrupt(feedLine);
}

void EngineBench::SetUp() {
    Driver::restoreLoadValues();
    BootState::restoreLoadValues();
    Engine::restoreLoadValues();
    FakeTransport::resetAll();
    memset(ring, 0, sizeof ring);
    clearConsole();
}

void EngineBench::TearDown() {
    BootState::restoreLoadValues();
    Engine::restoreLoadValues();
}

void EngineBench::registerFakes(int n) {
    for (int i = 0; i < n; ++i) {
        Driver::Args args{};
        args.registerData.driver = &fake(i).record;
        EXPECT_EQ(Driver::driver.control(0, Driver::registerDriver, &args), -1);
    }
    ASSERT_EQ(Driver::driver.control(0, Driver::getInterface, &calls), 0);
}

void EngineBench::stepMs(unsigned ms) { HostedBoard::stepMilliseconds(ms); }

std::string EngineBench::console() {
    Console::flush();
    return HostedPorts::consoleOutput();
}
void EngineBench::clearConsole() {
    Console::flush();
    HostedPorts::consoleOutput().clear();
}

namespace {
void countConnectDone(void* argument) { ++*static_cast<int*>(argument); }
}  // namespace

void EngineBench::connectBoard(int id, int ringSize) {
    if (!Driver::registered(0))
        registerFakes(1);
    fake().addresses = {"10.0.0.7"};
    connectData = PendlConnectData{};
    connectData.connectDone = countConnectDone;
    connectData.connectDoneArg = &connectDoneCalls;
    connectData.buffer = ring;
    connectData.bufferLength = ringSize;
    ASSERT_EQ(calls.connect(sizeof connectData, &connectData), 0);
    ASSERT_EQ(BootState::bootState, BootState::Ready);
    fake().feed(Server::connect(ICONN, {Server::node({"10.0.0.7"}, id)}));
    fake().feed(Server::other(PING));
    ASSERT_EQ(BootState::bootState, BootState::Connected);
    fake().deliverAllWrites();
    fake().sent.clear();
}

void EngineBench::download(int msgNo, const Bytes& message, int frameSize, const std::vector<int>& lost) {
    FakeTransport& t = fake();
    t.feed(Server::strFor(msgNo, message, frameSize));
    int n = Server::frames(static_cast<int>(message.size()), frameSize);
    for (int i = 0; i < n; ++i)
        if (std::find(lost.begin(), lost.end(), i) == lost.end())
            t.feed(Server::dfr(msgNo, i, message, frameSize));
    t.feed(Server::other(ETR, msgNo));
    // Each round answers the NAKs with the frames they list and a new ETR, until no NAK comes.
    // Clearing sent also drops the RDY, so tests that count RDYs must lose no frame.
    for (int round = 0; round < 100; ++round) {
        auto naks = t.sentOfType(NAK);
        if (naks.empty())
            break;
        t.sent.clear();
        for (auto& nak : naks)
            for (int k = 0; k < (word(nak, 3)) / 4; ++k)
                t.feed(Server::dfr(msgNo, word(nak, 8 + k), message, frameSize));
        t.feed(Server::other(ETR, msgNo));
    }
}

Bytes EngineBench::takeMessage() {
    EXPECT_EQ(calls.requestBuffer(0, 0, nullptr), 0);
    Bytes out;
    char* piece = nullptr;
    char* last = nullptr;
    // Two pieces are enough for a message that wraps once round the ring. The bytes are copied out
    // before the release.
    for (int i = 0; i < 2 && BootState::bootState != BootState::Connected; ++i) {
        int n = calls.getBuffer(piece);
        EXPECT_GT(n, 0);
        if (n <= 0)
            break;
        out.insert(out.end(), piece, piece + n);
        last = piece;
    }
    EXPECT_EQ(BootState::bootState, BootState::Connected);
    calls.releaseBuffer(last);
    return out;
}
