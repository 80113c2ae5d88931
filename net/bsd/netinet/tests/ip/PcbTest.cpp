// Control blocks of UDP sockets on the joined drivers: binding and the
// ephemeral ranges, the local address for a destination, connecting, the
// socket's address, and the notifications of ICMP's control input.
#include <memory>
#include <vector>
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/tests/InetFixture.h"
#include "net/bsd/netinet/udp_var.h"
#include "net/bsd/socket/socktab.h"
#include "net/bsd/sys/bsd_queue.h"

namespace {
using namespace inettest;

// recordNotify gets no context argument, so its calls are collected in this global, which SetUp
// empties for each test.
std::vector<std::pair<struct inpcb*, int>> notified;
void recordNotify(struct inpcb* inp, int error) { notified.push_back({inp, error}); }

// Runs the control block routines on the blocks of real UDP sockets, all of which share the global
// table udbinfo. A test opens sockets with newPcb, gives the interface its address with configure
// when it wants one, and then calls bind, connect, lookup or notify directly. Because the table
// outlives a test, SetUp resets its port positions and TearDown takes out whatever the test put
// in.
class PcbTest : public InetTest {
protected:
    void SetUp() override {
        InetTest::SetUp();
        notified.clear();
        // The three ranges remember their last port in the global table. Without the reset,
        // expected ports such as 1024, 1023 and 49152 would depend on the tests run before.
        udbinfo.lastport = udbinfo.lastlow = udbinfo.lasthi = 0;  // a fresh stack's walk
        port = attachEther(0, "\x02\x00\x00\x00\x00\x02");
    }
    void TearDown() override {
        // The held blocks are linked into udbinfo by pointers into the vector, so they must leave
        // its lists before clear() ends their lifetime.
        for (struct inpcb& fake : fakes)
            in_pcbremlists(&fake);
        fakes.clear();
        for (int s : sockets)
            ops->sock_close(s);
        InetTest::TearDown();
    }
    // Kept out of SetUp so that a test can first see how a stack without any address answers.
    void configure() { ASSERT_EQ(addAddress(&port->ifp, ip4(10, 9, 0, 2), ip4(255, 255, 255, 0)), 0); }
    // The block belongs to its socket, which TearDown closes; a test must not free it. The options
    // are set straight in so_options, without a setsockopt call.
    struct inpcb* newPcb(int options = 0) {
        int s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(s, 0);
        sockets.push_back(s);
        getsock2(s)->so->so_options |= short(options);
        return sotoinpcb(getsock2(s)->so);
    }
    // The address is passed in network order, as ip4 gives it, but the port in host order. The
    // same holds for connect.
    static int bind(struct inpcb* inp, uint32_t addr, u_short port) {
        struct sockaddr_in sin = in_sockaddr(addr, htons(port));
        return in_pcbbind(inp, sintosa(&sin), nullptr);
    }
    static int connect(struct inpcb* inp, uint32_t addr, u_short port) {
        struct sockaddr_in sin = in_sockaddr(addr, htons(port));
        return in_pcbconnect(inp, sintosa(&sin), nullptr);
    }
    // Blocks that only hold a port, to fill a range without sockets.
    void holdPorts(int from, int to) {
        // The lists keep pointers to the elements, so the vector must not grow while they are
        // linked. Room for the whole range is taken first, and a test should call this only once.
        fakes.reserve(size_t(abs(to - from) + 1));
        // Both ends are included and the range may run either way, so the end is tested after the
        // insertion: 1021 to 600 holds 422 ports.
        for (int p = from;; p += from <= to ? 1 : -1) {
            fakes.emplace_back();
            struct inpcb& fake = fakes.back();
            memset(&fake, 0, sizeof fake);
            fake.inp_pcbinfo = &udbinfo;
            fake.inp_lport = htons(u_short(p));
            LIST_INSERT_HEAD(udbinfo.listhead, &fake, inp_list);
            udbinfo.ipi_count++;
            // The local port is set before this call because the hash files the block under it.
            ASSERT_EQ(in_pcbinshash(&fake), 0);
            if (p == to)
                break;
        }
    }

    iftest::FakePort* port = nullptr;
    std::vector<int> sockets;
    std::vector<struct inpcb> fakes;
};

TEST_F(PcbTest, BindingNeedsAnAddressAndAFreePort) {
    struct inpcb* a = newPcb();
    // A failed bind leaves the block unbound, so the same block can take port 7 once the interface
    // has an address.
    EXPECT_EQ(bind(a, 0, 7), osErrAddressNotAvailable);
    configure();
    EXPECT_EQ(bind(a, 0, 7), 0);
    EXPECT_EQ(bind(a, 0, 8), osErrInvalid) << "already bound";
    EXPECT_EQ(bind(newPcb(), 0, 7), osErrAddressInUse);
    EXPECT_EQ(bind(newPcb(), ip4(10, 9, 0, 99), 9), osErrAddressNotAvailable);
    // Sharing needs the option on both sockets; port 7 above was refused because neither had it.
    struct inpcb* r1 = newPcb(SO_REUSEPORT);
    struct inpcb* r2 = newPcb(SO_REUSEPORT);
    EXPECT_EQ(bind(r1, 0, 9), 0);
    EXPECT_EQ(bind(r2, 0, 9), 0);
    // A group's port may be shared when the socket asks to reuse addresses.
    EXPECT_EQ(bind(newPcb(SO_REUSEADDR), ip4(224, 0, 0, 9), 10), 0);
    EXPECT_EQ(bind(newPcb(SO_REUSEADDR), ip4(224, 0, 0, 9), 10), 0);
}

TEST_F(PcbTest, EphemeralPortsRunUpwardAndWrapSkippingThoseInUse) {
    configure();
    std::vector<int> chosen;
    for (int i = 0; i < 2; i++) {
        struct inpcb* inp = newPcb();
        ASSERT_EQ(in_pcbbind(inp, nullptr, nullptr), 0);
        chosen.push_back(ntohs(inp->inp_lport));
        EXPECT_TRUE(inp->inp_flags & INP_ANONPORT);
    }
    EXPECT_EQ(chosen, (std::vector<int>{1024, 1025}));
    // Moves the walk to just before its end: the next port is 5000, the last of the range, and the
    // one after that starts again at 1024.
    udbinfo.lastport = 4999;
    struct inpcb* last = newPcb();
    ASSERT_EQ(in_pcbbind(last, nullptr, nullptr), 0);
    EXPECT_EQ(ntohs(last->inp_lport), 5000);
    struct inpcb* wrapped = newPcb();
    ASSERT_EQ(in_pcbbind(wrapped, nullptr, nullptr), 0);
    EXPECT_EQ(ntohs(wrapped->inp_lport), 1026) << "1024 and 1025 are in use";
    // These 3973 ports and the four taken above, 1024, 1025, 1026 and 5000, fill the range: 5000 -
    // 1024 + 1 = 3977. The search must then give up instead of circling.
    holdPorts(1027, 4999);
    EXPECT_EQ(in_pcbbind(newPcb(), nullptr, nullptr), osErrWouldBlock) << "all 3977 in use";
}

TEST_F(PcbTest, TheLowRangeWalksDownAndEnds) {
    configure();
    struct inpcb* a = newPcb();
    a->inp_flags |= INP_LOWPORT;
    ASSERT_EQ(in_pcbbind(a, nullptr, nullptr), 0);
    EXPECT_EQ(ntohs(a->inp_lport), 1023);
    struct inpcb* b = newPcb();
    b->inp_flags |= INP_LOWPORT;
    ASSERT_EQ(in_pcbbind(b, nullptr, nullptr), 0);
    EXPECT_EQ(ntohs(b->inp_lport), 1022);
    // With 1023 and 1022 already taken, these 422 ports complete the range from 1023 down to 600.
    holdPorts(1021, 600);
    struct inpcb* c = newPcb();
    c->inp_flags |= INP_LOWPORT;
    EXPECT_EQ(in_pcbbind(c, nullptr, nullptr), osErrWouldBlock) << "all 424 in use";
    // The high range has its own position and ports, so a full low range does not hinder it.
    struct inpcb* high = newPcb();
    high->inp_flags |= INP_HIGHPORT;
    ASSERT_EQ(in_pcbbind(high, nullptr, nullptr), 0);
    EXPECT_EQ(ntohs(high->inp_lport), 49152);
}

TEST_F(PcbTest, AnUnboundSendToTheLimitedBroadcastTakesTheFirstBroadcastAddress) {
    configure();
    struct inpcb* inp = newPcb();
    struct sockaddr_in dst = in_sockaddr(ip4(255, 255, 255, 255), htons(7));
    struct sockaddr_in* local = nullptr;
    ASSERT_EQ(in_pcbladdr(inp, sintosa(&dst), &local), 0);
    EXPECT_EQ(dst.sin_addr, ip4(10, 9, 0, 255));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->sin_addr, ip4(10, 9, 0, 2));
    // A destination without a port, here left at zero, is refused even though the host is on the
    // attached network.
    struct sockaddr_in noPort = in_sockaddr(ip4(10, 9, 0, 1));
    EXPECT_EQ(in_pcbladdr(inp, sintosa(&noPort), &local), osErrAddressNotAvailable);
}

TEST_F(PcbTest, ConnectBindsFindsAndNamesTheBlock) {
    EXPECT_EQ(connect(newPcb(), ip4(10, 9, 0, 1), 7), osErrAddressNotAvailable) << "no address yet";
    configure();
    struct inpcb* inp = newPcb();
    ASSERT_EQ(connect(inp, ip4(10, 9, 0, 1), 7), 0);
    // The block was never bound: connecting chose the interface's address and the first ephemeral
    // port for it.
    EXPECT_EQ(inp->inp_laddr, ip4(10, 9, 0, 2));
    EXPECT_EQ(ntohs(inp->inp_lport), 1024);
    // A connected block is found by its exact four values, so the wildcard argument can be 0.
    EXPECT_EQ(in_pcblookup_hash(&udbinfo, ip4(10, 9, 0, 1), htons(7), ip4(10, 9, 0, 2), inp->inp_lport, 0, nullptr),
              inp);
    struct inpcb* wild = newPcb();
    ASSERT_EQ(bind(wild, 0, 53), 0);
    // The block on port 53 has no peer and no local address, so only a lookup that allows
    // wildcards finds it; the same lookup with 0 gives null.
    EXPECT_EQ(in_pcblookup_hash(&udbinfo, ip4(10, 9, 0, 1), htons(9), ip4(10, 9, 0, 2), htons(53), 1, nullptr),
              wild);
    EXPECT_EQ(in_pcblookup_hash(&udbinfo, ip4(10, 9, 0, 1), htons(9), ip4(10, 9, 0, 2), htons(53), 0, nullptr),
              nullptr);

    struct sockaddr* name = nullptr;
    ASSERT_EQ(in_setpeeraddr(inp->inp_socket, &name), 0);
    EXPECT_EQ(satosin(name)->sin_addr, ip4(10, 9, 0, 1));
    EXPECT_EQ(satosin(name)->sin_port, htons(7));
    // in_setpeeraddr allocates the name, and the caller has to free it.
    free(name, M_TEMP);
    in_pcbdisconnect(inp);
    EXPECT_EQ(inp->inp_faddr, INADDR_ANY);
    struct socket* so = inp->inp_socket;
    void* pcb = so->so_pcb;
    // Imitates a socket whose block has gone. The pointer is put back afterwards because TearDown
    // still closes this socket through it.
    so->so_pcb = nullptr;
    EXPECT_EQ(in_setsockaddr(so, &name), osErrConnectionReset);
    so->so_pcb = pcb;
}

TEST_F(PcbTest, PortUnreachableReachesTheMatchingBlockRedirectsEveryBlockToThatHost) {
    configure();
    struct inpcb* a = newPcb();
    struct inpcb* b = newPcb();
    struct inpcb* other = newPcb();
    ASSERT_EQ(connect(a, ip4(10, 9, 0, 1), 7), 0);
    ASSERT_EQ(connect(b, ip4(10, 9, 0, 1), 9), 0);
    ASSERT_EQ(connect(other, ip4(10, 9, 0, 3), 7), 0);
    struct sockaddr_in host = in_sockaddr(ip4(10, 9, 0, 1));
    // The host, both ports and the local address must all match: b differs in the peer's port and
    // other in the host, so only a is told.
    in_pcbnotify(udbinfo.listhead, sintosa(&host), htons(7), a->inp_laddr, a->inp_lport, 11, recordNotify);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].first, a);
    EXPECT_EQ(notified[0].second, osErrConnectionRefused);

    notified.clear();
    // Each block needs a cached route beforehand, or a null pointer after the redirect would not
    // show that it was dropped.
    for (struct inpcb* inp : {a, b, other}) {
        *satosin(&inp->inp_route.ro_dst) = in_sockaddr(inp->inp_faddr);
        rtalloc(&inp->inp_route);
        ASSERT_NE(inp->inp_route.ro_rt, nullptr);
    }
    in_pcbnotify(udbinfo.listhead, sintosa(&host), htons(7), a->inp_laddr, a->inp_lport, 15, recordNotify);
    EXPECT_TRUE(notified.empty()) << "redirects only drop routes";
    EXPECT_EQ(a->inp_route.ro_rt, nullptr);
    EXPECT_EQ(b->inp_route.ro_rt, nullptr);
    EXPECT_NE(other->inp_route.ro_rt, nullptr);
    in_pcbnotify(udbinfo.listhead, sintosa(&host), 0, 0, 0, 21, recordNotify);
    EXPECT_TRUE(notified.empty()) << "beyond the error map";
}

}  // namespace
