// The raw Ethernet transport against fake "eth%d" ports: port counting, the
// channel and group, the receive queue and its signal runs, sending with a
// buffer per frame, address matching, disconnect.
#include <string.h>
#include "mcboot/tests/transport/TransportBench.h"
#include "mcboot/transport/ether/MultiCastBootEthernetDriver.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
using Access = TransmitEtherAccess;
using Shell = MultiCastBootEthernetDriver;
using Args = MultiCastBootDriver::ControlArgs;

// One fake port: how it answers, what the transport did to it, and a pool of eight buffers.
// `msgs[i]`, `data[i]` and `free[i]` belong to the same buffer, so a message's index is found from
// its address. `free` has no initial value here; SetUp marks every buffer free before each test.
struct FakePort {
    static constexpr int buffers = 8;
    std::string name;
    uint8_t mac[6];
    KoralDriver record{};
    NetUser* user = nullptr;
    bool refuseOpen = false, refuseSend = false, closed = false;
    std::vector<std::pair<int, Bytes>> filter;  // updateMC_filter calls: count, addresses
    std::vector<Bytes> sent;
    std::vector<NetMsg*> inFlight;
    NetMsg msgs[buffers]{};
    uint8_t data[buffers][1556]{};
    bool free[buffers];
    int freeCount() const {
        int n = 0;
        for (bool f : free)
            n += f;
        return n;
    }
};

FakePort ports[4];

// Finds the port whose openPort stored this user. A port that refused to open stored none, so it
// can't be found this way.
FakePort* portOf(NetUser* user) {
    for (auto& p : ports)
        if (p.user == user)
            return &p;
    return nullptr;
}
// Looks the message up by its address within each port's `msgs` array. A message from `bigPool`
// belongs to no port and gives null.
FakePort* portOf(NetMsg* msg) {
    for (auto& p : ports)
        if (msg >= p.msgs && msg < p.msgs + FakePort::buffers)
            return &p;
    return nullptr;
}

// Takes a buffer back into its port's pool. The index is the distance from the start of `msgs`,
// and a buffer that is already free fails the test, so a double release shows up at the call that
// makes it.
void deallocate(NetMsg* msg) {
    FakePort* p = portOf(msg);
    ASSERT_NE(p, nullptr);
    int i = static_cast<int>(msg - p->msgs);
    EXPECT_FALSE(p->free[i]) << "buffer given back twice";
    p->free[i] = true;
}
// The callback is given no port, so the port number is a template argument and each port gets its
// own function. When all eight buffers are taken the answer is null.
template <int N>
NetMsg* allocate(unsigned) {
    FakePort& p = ports[N];
    for (int i = 0; i < FakePort::buffers; ++i)
        if (p.free[i]) {
            p.free[i] = false;
            NetMsg& m = p.msgs[i];
            // Clears what the previous use left in the message, so a field the transport forgets
            // to set doesn't keep an old value.
            m = NetMsg{};
            m.data = p.data[i];
            m.userDataPtr = p.data[i] + 14;
            // A full frame: the 14-byte header and 1500 bytes of user data. A sender has to lower
            // it to the length it really sends.
            m.len = 1514;
            m.userBufferSize = 1500;
            m.deallocate = deallocate;
            memset(p.data[i], 0xEE, sizeof p.data[i]);  // another channel's bytes
            return &m;
        }
    return nullptr;
}
// Takes a frame as the driver would. The bytes are copied at once, while the message stays in
// `inFlight` until the test confirms it through txHandler. A refused message is not kept, so the
// transport still owns it and must release it.
int sendMsg(NetUser* user, NetMsg* msg) {
    FakePort* p = portOf(user);
    if (p->refuseSend)
        return -1;
    p->sent.emplace_back(msg->data, msg->data + msg->len);
    p->inFlight.push_back(msg);
    return 0;
}
// The count is used as a length only when there are addresses. The call at disconnect, -1 with
// null, is therefore recorded as -1 and an empty list.
void updateFilter(NetUser* user, int count, uint8_t* addresses) {
    FakePort* p = portOf(user);
    p->filter.emplace_back(count, addresses ? Bytes(addresses, addresses + 6 * count) : Bytes{});
}
// Opens port N: `argument` is the transport's NetUser, which gets the port's callbacks and
// hardware address. A refusal returns before `p.user` is set, so a port that failed to open still
// has a null user.
template <int N>
int openPort(unsigned mode, void*, KoralDriver::OpenCallback, void* argument) {
    FakePort& p = ports[N];
    auto* user = static_cast<NetUser*>(argument);
    if (mode != 0 || p.refuseOpen || !user)
        return -2;
    p.user = user;
    user->allocate = allocate<N>;
    user->deallocate = deallocate;
    user->sendMsg = sendMsg;
    user->updateMC_filter = updateFilter;
    memcpy(user->ownNetAddr, p.mac, 6);
    // The handle carries the port number: 10 is eth0 and 13 is eth3, and closePort subtracts 10
    // again.
    return 10 + N;
}
int closePort(int handle) {
    ports[handle - 10].closed = true;
    return 0;
}

// The driver record of port N, published as `name`.
template <int n>
KoralDriver portRecord(const char* name) {
    return KoralDriver{name, nullptr, nullptr, nullptr, openPort<n>, nullptr, closePort, nullptr, nullptr, nullptr, 0};
}

// A received frame on port N: 14 bytes of Ethernet header, then `payload`.
NetMsg* arrive(int n, const Bytes& payload, const uint8_t source[6]) {
    // The buffer comes from the port's own pool, so the port must be open, and its free count
    // stays one lower until the receiver gives the buffer back.
    NetMsg* m = ports[n].user->allocate(0);
    EXPECT_NE(m, nullptr);
    memcpy(m->data, ports[n].mac, 6);
    memcpy(m->data + 6, source, 6);
    m->data[12] = 0x08;
    m->data[13] = 0x09;
    if (!payload.empty())
        memcpy(m->data + 14, payload.data(), payload.size());
    // Replaces the 1514 set by allocate with the length received: a 40-byte PING gives 54.
    m->len = static_cast<uint32_t>(14 + payload.size());
    return m;
}

// `server` is the source of the arriving frames and so the expected destination of answers;
// `group` is the one address the transport should put in the filter.
const uint8_t server[6] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
const uint8_t group[6] = {0x01, 0x00, 0x5B, 0x00, 0x00, 0x37};
}  // namespace

// Each test starts with four reset ports and an opened transport that reports to the recording
// user, but not yet connected: a test calls connect itself, after arranging any refusal.
class EtherTransport : public TransportBench {
protected:
    void SetUp() override {
        TransportBench::SetUp();
        // The driver records stay published for the whole process, so they are published once. The
        // rest of a port's state is reset for each test.
        static bool published = false;
        const char* names[] = {"eth0", "eth1", "eth2", "eth3"};
        for (int n = 0; n < 4; ++n) {
            FakePort& p = ports[n];
            p.name = names[n];
            // The addresses differ in the last byte only: eth0 ends in 78, eth1 in 79, eth2 in 7A
            // and eth3 in 7B. The matching test relies on this.
            uint8_t mac[6] = {0x00, 0xA0, 0x12, 0x34, 0x56, static_cast<uint8_t>(0x78 + n)};
            memcpy(p.mac, mac, 6);
            p.user = nullptr;
            p.refuseOpen = p.refuseSend = p.closed = false;
            p.filter.clear();
            p.sent.clear();
            p.inFlight.clear();
            for (bool& f : p.free)
                f = true;
        }
        if (!published) {
            published = true;
            // eth2 stays unpublished: eth3 lies behind the gap.
            ports[0].record = portRecord<0>("eth0");
            ports[1].record = portRecord<1>("eth1");
            ports[3].record = portRecord<3>("eth3");
            Koral_driverPublish(&ports[0].record);
            Koral_driverPublish(&ports[1].record);
            Koral_driverPublish(&ports[3].record);
        }
        // The 1 returned is the number that control and deregisterEventHandler are called with
        // later on.
        ASSERT_EQ(Shell::open(0, nullptr, record, reinterpret_cast<void*>(1)), 1);
    }
    // The transport goes first, while the kernel under it is still up.
    void TearDown() override {
        takeDown<Shell, Access>();
        TransportBench::TearDown();
    }
    int connect(int driverId = 2) { return connectTransport<Shell>(driverId, interfaces); }
    int send(const Bytes& frame, int interface) { return sendFrame<Shell>(frame, interface); }
    int compare(const std::string& text, unsigned length) { return compareAddress<Shell>(text, length); }
    int interfaces = -1;
};

TEST_F(EtherTransport, CountsPortsUpToTheFirstGapAndJoinsTheGroup) {
    ASSERT_EQ(connect(), 0);
    // eth0 and eth1 are found and the missing eth2 ends the count, so eth3 is never opened
    // although it is published.
    EXPECT_EQ(interfaces, 2);
    for (int n : {0, 1}) {
        ASSERT_NE(ports[n].user, nullptr);
        EXPECT_EQ(ports[n].user->proto, 0x0908);  // 0x0809 in network order
        ASSERT_EQ(ports[n].filter.size(), 1u);
        EXPECT_EQ(ports[n].filter[0], std::make_pair(1, Bytes(group, group + 6)));
        EXPECT_EQ(ports[n].freeCount(), FakePort::buffers) << "no buffer is taken before a send";
    }
    EXPECT_EQ(ports[3].user, nullptr);
    int size = 0;
    Access::getFrameSize(1, size);
    EXPECT_EQ(size, 1500);

    Args a{};
    EXPECT_EQ(control<Shell>(MultiCastBootDriver::disconnect, a), 0);
    for (int n : {0, 1}) {
        // The first filter call was the join; disconnect adds a second one with count -1 and no
        // addresses.
        ASSERT_EQ(ports[n].filter.size(), 2u);
        EXPECT_EQ(ports[n].filter[1], std::make_pair(-1, Bytes{}));
        EXPECT_TRUE(ports[n].closed);
    }
    // The frame size is answered without a connection too. The 0 is the call's result, not a size.
    EXPECT_EQ(Access::getFrameSize(0, size), 0);
    EXPECT_EQ(size, 1500);
}

TEST_F(EtherTransport, APortThatFailsToOpenTakesNoPart) {
    ports[1].refuseOpen = true;
    ASSERT_EQ(connect(), 0);
    // The port that failed still counts, so interface numbers go on matching port numbers. It just
    // can't send, and its address matches nothing.
    EXPECT_EQ(interfaces, 2);
    EXPECT_EQ(send(Server::other(ALIVE), 1), -1);
    EXPECT_EQ(compare("00:a0:12:34:56:79", 17), 0);
}

namespace {
// Interrupt work takes no arguments, so the number of frames is passed to it here and must be set
// before inInterrupt.
int queuedCount = 0;
// Frames alternate between eth0 and eth1 and carry their index as message number. The port index
// is also the handler's reference argument, from which the reported interface is expected: frame 5
// arrives on port 1.
void arriveMany() {
    for (int i = 0; i < queuedCount; ++i) {
        Bytes f = Server::other(PING, i, -1);
        TransmitEtherAccess::rxHandler(arrive(i % 2, f, server), reinterpret_cast<void*>(i % 2));
    }
}
std::vector<char> order;  // 'R' a frame handed on, 'M' a signal posted by the user in between
void markRun(void*) { order.push_back('M'); }
// Posts a signal after every frame. Such a signal runs only when the handler now running has
// ended, so the marks of one run all come after its frames and show where the run stopped.
void recordAndMark(void* args, void* data) {
    order.push_back('R');
    TransportBench::record(args, data);
    Koral_driverSendSignal(markRun, nullptr);
}
// Turns the order into run lengths. The first M after some R ends a run and further Ms add
// nothing, so RRRMMMRR gives "3 2". A run ended by a mark leaves a space behind it, hence the "8 "
// expected below.
std::string runs() {
    std::string out;
    int n = 0;
    for (char c : order) {
        if (c == 'R')
            ++n;
        else if (n) {
            out += std::to_string(n) + " ";
            n = 0;
        }
    }
    return out + (n ? std::to_string(n) : "");
}
}  // namespace

TEST_F(EtherTransport, QueuedBuffersAreHandedOnInRunsOfTenWithTheirOwnPort) {
    for (auto& p : ports)
        for (bool& f : p.free)
            f = true;
    ASSERT_EQ(connect(), 0);
    // Swaps the plain recording user for the marking one; the first must leave before the second
    // is let in.
    Shell::deregisterEventHandler(1);
    ASSERT_EQ(Shell::open(0, nullptr, recordAndMark, reinterpret_cast<void*>(1)), 1);
    order.clear();
    queuedCount = 8;  // the fake ports' pools hold 8 each; the queue is checked below
    inInterrupt(arriveMany);
    // Eight is under the limit of ten, so all the frames come in a single run.
    EXPECT_EQ(runs(), "8 ");
    ASSERT_EQ(reported.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(reported[i].interface, i % 2) << i;  // each answered by the port it came in on
        EXPECT_EQ(msgNoOf(reported[i].frame), i);
        EXPECT_EQ(reported[i].driverId, 2);
    }
    // All 16 buffers are free again: a received buffer goes back once its frame was handed on.
    EXPECT_EQ(ports[0].freeCount() + ports[1].freeCount(), 2 * FakePort::buffers);
}

// Buffers from a larger pool than the fake ports': the queue's bound and the runs.
namespace {
// Messages outside the ports' pools, with a deallocate of their own that just counts. This allows
// more frames at once than the sixteen buffers of the two open ports.
std::vector<NetMsg> bigPool;
std::vector<std::vector<uint8_t>> bigData;
int bigFreed = 0;
void bigDeallocate(NetMsg*) { ++bigFreed; }
void arriveFromBigPool() {
    for (int i = 0; i < queuedCount; ++i) {
        NetMsg& m = bigPool[i];
        TransmitEtherAccess::rxHandler(&m, nullptr);
    }
}
void fillBigPool(int count) {
    // Both vectors get their full size before any address is taken; growing them later would leave
    // the messages with dangling `data` pointers.
    bigPool.assign(count, NetMsg{});
    bigData.assign(count, std::vector<uint8_t>(1556));
    bigFreed = 0;
    for (int i = 0; i < count; ++i) {
        // Numbers start at 1, so the number of the last frame delivered equals the count
        // delivered, as long as none before it is lost.
        Bytes f = Server::other(ETR, i + 1, -1);
        memcpy(bigData[i].data() + 6, server, 6);
        memcpy(bigData[i].data() + 14, f.data(), f.size());
        bigPool[i].data = bigData[i].data();
        // The Ethernet header and a bare 32-byte frame header, which is all an ETR frame has.
        bigPool[i].len = 14 + 32;
        bigPool[i].deallocate = bigDeallocate;
    }
}
}  // namespace

TEST_F(EtherTransport, RunsOfTenTenFiveAndThe121stBufferDropped) {
    ASSERT_EQ(connect(), 0);
    Shell::deregisterEventHandler(1);
    ASSERT_EQ(Shell::open(0, nullptr, recordAndMark, reinterpret_cast<void*>(1)), 1);
    struct Case {
        int arriving;
        std::string runs;
        int delivered;
    };
    // An empty `runs` means that only the counts are checked. With 121 arriving the queue is full
    // at 120, so one frame is not delivered.
    for (const Case& c : {Case{25, "10 10 5", 25}, Case{121, "", 120}}) {
        order.clear();
        reported.clear();
        fillBigPool(c.arriving);
        queuedCount = c.arriving;
        // All the frames arrive within one interrupt, so the queue fills up before any of it is
        // handed on.
        inInterrupt(arriveFromBigPool);
        if (!c.runs.empty()) {
            EXPECT_EQ(runs(), c.runs + " ");
        }
        EXPECT_EQ(readsOf(reported), c.delivered) << c.arriving;
        EXPECT_EQ(bigFreed, c.arriving) << "every buffer goes back, the dropped one at once";
        // The last number delivered is 120 of 121: the newest frame is dropped, not the oldest.
        EXPECT_EQ(msgNoOf(reported.back().frame), c.delivered);
    }
}

TEST_F(EtherTransport, SendsToTheLastSourceWithABufferPerFrame) {
    ASSERT_EQ(connect(), 0);
    Bytes alive = Server::other(ALIVE, -1, -1, 3);
    EXPECT_EQ(send(alive, 0), -1) << "no frame came in: nowhere to send";
    EXPECT_TRUE(ports[0].sent.empty());

    TransmitEtherAccess::rxHandler(arrive(0, Server::other(PING), server), nullptr);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(send(alive, 0), 0);
    // 1468 data bytes and the 32-byte header make 1500, the largest frame allowed; with the
    // Ethernet header 1514 bytes are sent.
    EXPECT_EQ(send(Server::dfr(1, 0, Server::pattern(1468, 1), 1500), 0), 0);  // a 1500-byte frame
    ASSERT_EQ(ports[0].sent.size(), 2u);
    const Bytes& f = ports[0].sent[0];
    ASSERT_EQ(f.size(), 60u);  // 14 + 36, padded to the minimum
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(server, server + 6));
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(ports[0].mac, ports[0].mac + 6));
    EXPECT_EQ(f[12], 0x08);
    EXPECT_EQ(f[13], 0x09);
    EXPECT_EQ(Bytes(f.begin() + 14, f.begin() + 50), alive);
    // The buffer was filled with 0xEE when it was allocated, so zeros here must have been written
    // by the send.
    EXPECT_EQ(Bytes(f.begin() + 50, f.end()), Bytes(10, 0)) << "padding zeroed";
    EXPECT_EQ(ports[0].sent[1].size(), 1514u);
    EXPECT_EQ(ports[0].freeCount(), FakePort::buffers - 2) << "two frames on the ring, two buffers";
    EXPECT_EQ(Access::inFlight, 2);

    // One byte over the frame size is refused before a buffer is used up.
    EXPECT_EQ(send(Bytes(1501, 0), 0), -1);
    ports[0].refuseSend = true;
    EXPECT_EQ(send(alive, 0), -1);
    EXPECT_EQ(ports[0].freeCount(), FakePort::buffers - 2) << "a refused buffer goes back at once";
    ports[0].refuseSend = false;

    // Confirmations give the buffers back; one write event for the pending frame.
    reported.clear();
    // Plays the driver's part: each sent message is confirmed with the reference the transport
    // left in its NetUser.
    for (NetMsg* m : ports[0].inFlight)
        ports[0].user->txHandler(ports[0].user->userRef, m);
    EXPECT_EQ(ports[0].freeCount(), FakePort::buffers);
    EXPECT_EQ(Access::inFlight, 0);
    // Two confirmations give a single write event, not one each.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].operation, MultiCastBootProtocolDriver::write);
    EXPECT_EQ(reported[0].interface, 0);
}

TEST_F(EtherTransport, ShortAndOversizeFramesAreNotHandedOn) {
    ASSERT_EQ(connect(), 0);
    struct Case {
        Bytes payload;
        uint32_t length;  // frame length, header included
        bool handedOn;
    };
    // The type decides how much must be there: 32 bytes for ETR, 40 for PING, and for this DFR 32
    // + 100 = 132. One byte fewer and the frame is refused.
    Bytes dfr = Server::dfr(1, 0, Server::pattern(100, 2), 1500);
    const Case cases[] = {
        {Server::other(ETR, 1), 14 + 32, true},
        {Server::other(ETR, 1), 14 + 31, false},
        {dfr, 14 + 132, true},
        {dfr, 14 + 131, false},
        {Server::other(PING), 14 + 36, false},
        {Server::other(PING), 14 + 40, true},
        {Bytes(), 10, false},
    };
    for (const Case& c : cases) {
        reported.clear();
        NetMsg* m = arrive(1, c.payload, server);
        // Overrides the length set by arrive, so the same bytes can pass for a shorter frame. The
        // last case, 10, is shorter than the Ethernet header itself.
        m->len = c.length;
        TransmitEtherAccess::rxHandler(m, reinterpret_cast<void*>(1));
        EXPECT_EQ(readsOf(reported), c.handedOn ? 1 : 0) << c.length;
    }
    // Refused frames have to give their buffers back as well.
    EXPECT_EQ(ports[1].freeCount(), FakePort::buffers);
}

TEST_F(EtherTransport, MatchesHardwareAddressesOfItsPorts) {
    ASSERT_EQ(connect(), 0);
    struct Case {
        std::string text;
        unsigned length;
        int match;
    };
    // Case doesn't matter and a leading zero may be left out, but exactly six bytes must be given.
    // The first 14 characters of eth0's address hold only five, so they match nothing.
    const Case cases[] = {
        {"00:A0:12:34:56:78", 17, 1},
        {"00:a0:12:34:56:79", 17, 1},  // eth1
        {"00:A0:12:34:56:7b", 17, 0},  // eth3, behind the gap
        {"00:A0:12:34:56:7a", 17, 0},
        {"00:A0:12:34:56:78", 14, 0},  // only the length is read
        {"00:A0:12:34:56", 14, 0},
        {"0:a0:12:34:56:78", 16, 1},
        {"00:A0:12:34:56:78:99", 20, 0},
        {"10.0.0.1", 8, 0},
        {std::string("00:A0:12:34:56:78") + std::string(40, 'x'), 57, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compare(c.text, c.length), c.match) << c.text << " " << c.length;
    Args a{};
    EXPECT_EQ(control<Shell>(MultiCastBootDriver::activeInterface, a), 0);
}
