// The routing table and the routing socket uncut on the test kernel: the
// test domain (family 2) gets a table through plain rn_inithead, the route
// domain is registered, "eth0" carries 10.1.2.3/24 with its interface route,
// and routing sockets are opened through the dds_socket calls.
#pragma once
#include <vector>
#include "net/bsd/routing/tests/IfFixture.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/raw_cb.h"
#include "net/bsd/socket/SocketOpTable.h"

namespace routetest {
using namespace iftest;
using Bytes = std::vector<uint8_t>;

// SetUp points _nf_table at ownTable for the length of a test, and TearDown clears the pointer
// again.
EXPORT_DATA_TABLE_INSTANCE(nf, NF_SLOTS, ownTable)

inline Bytes inet(int a, int b, int c, int d) {
    // The raw bytes of the socket address let a test compare a whole address, length and family
    // included, with a slice of a message.
    struct sockaddr sa = inetAddr(a, b, c, d);
    return Bytes(reinterpret_cast<uint8_t*>(&sa), reinterpret_cast<uint8_t*>(&sa) + 16);
}

// A routing message: the route header, then each address padded to 4.
inline Bytes routeMessage(int type, int flags, int addrs, std::vector<Bytes> addresses, int seq = 7) {
    // Zeroing the header matters for whole-message comparisons: fields not set here, such as the
    // error and the index, must be 0.
    struct rt_msghdr h = {};
    h.rtm_version = RTM_VERSION;
    h.rtm_type = u_char(type);
    h.rtm_flags = flags;
    h.rtm_addrs = addrs;
    h.rtm_seq = seq;
    Bytes out(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
    for (Bytes& a : addresses) {
        out.insert(out.end(), a.begin(), a.end());
        // Rounds the end up to a multiple of 4 with zero bytes: after a 6-byte mask, 130 becomes
        // 132.
        out.resize((out.size() + 3) & ~size_t(3));
    }
    // The header was copied before the addresses were appended, so the total length is written
    // into the copy in out.
    reinterpret_cast<struct rt_msghdr*>(out.data())->rtm_msglen = u_short(out.size());
    return out;
}

// The pointer looks into m's own storage: m must hold a full header and outlive the result.
inline const struct rt_msghdr* header(const Bytes& m) { return reinterpret_cast<const struct rt_msghdr*>(m.data()); }

class RouteTest : public IfTest {
protected:
    void SetUp() override {
        IfTest::SetUp();
        // These three fields must be set before route_init, which makes a table for each domain
        // with an attach function. The offset is in bits: 32 skips the four bytes ahead of the IP
        // address.
        testdomain.dom_rtattach = _rn_inithead;
        testdomain.dom_rtoffset = 32;
        testdomain.dom_maxrtkey = 16;
        net_add_domain(&routedomain);
        // The tables and counters are globals. Clearing them lets tests expect exact values, such
        // as an rttrash of 1.
        rn_reset();
        route_zero_statics();
        route_init();
        _nf_table = &ownTable;
        bsdSock.open = [](unsigned, void* table, KoralDriver::OpenCallback, void*) {
            *static_cast<SocketOpTable**>(table) = &sock_ops;
            return 1;
        };
        Koral_driverPublish(&bsdSock);
        dds_reset();
        eth0 = attach("eth", 0);
        eth0->ifp.if_flags |= IFF_UP | IFF_RUNNING;
        eth0Addr = addInet(eth0, inetAddr(10, 1, 2, 3), inetAddr(255, 255, 255, 0));
        // This is the fixture's own hold on the address, so deleting the interface route does not
        // drop the last reference.
        eth0Addr->ifa_refcnt = 1;
        ASSERT_EQ(_rtinit(eth0Addr, RTM_ADD, 0), 0);
    }
    void TearDown() override {
        // Sockets are closed while the routing state is still in place. The domain fields are
        // cleared afterwards because testdomain outlives this fixture.
        for (int s : sockets)
            dds_close(s);
        testdomain.dom_rtattach = nullptr;
        testdomain.dom_rtoffset = 0;
        testdomain.dom_maxrtkey = 0;
        _nf_table = nullptr;
        dds_reset();
        IfTest::TearDown();
    }

    int routeSocket() {
        int s = dds_socket(AF_ROUTE, SOCK_RAW, 0);
        EXPECT_GE(s, 0);
        sockets.push_back(s);
        return s;
    }
    // s must come from routeSocket and still be in the list. Erasing it keeps TearDown from
    // closing it a second time.
    void closeSocket(int s) {
        dds_close(s);
        sockets.erase(std::find(sockets.begin(), sockets.end(), s));
    }
    // The send's answer: the length, or minus the error.
    int write(int s, const Bytes& m) { return dds_send(s, m.data(), int(m.size()), 0); }
    // The next message on the socket (empty when none waits).
    Bytes read(int s) {
        Bytes buffer(2048);
        int n = dds_recv(s, buffer.data(), int(buffer.size()), 0);
        // An error and an empty queue both give an empty result.
        buffer.resize(n > 0 ? n : 0);
        return buffer;
    }
    std::vector<Bytes> readAll(int s) {
        std::vector<Bytes> all;
        for (Bytes m = read(s); !m.empty(); m = read(s))
            all.push_back(m);
        return all;
    }

    struct rtentry* lookup(int a, int b, int c, int d) {
        struct sockaddr dst = inetAddr(a, b, c, d);
        // Asking without report neither clones a route nor sends a miss. The reference taken is
        // dropped at once, so the result is good only while the table keeps the route.
        struct rtentry* rt = _rtalloc1(&dst, 0, 0);
        if (rt)
            rt->rt_refcnt--;
        return rt;
    }
    int add(struct sockaddr dst, struct sockaddr gateway, struct sockaddr* mask, int flags,
            struct rtentry** out = nullptr) {
        // When out is given, the caller receives a counted reference and has to release it with
        // _rtfree.
        return _rtrequest(RTM_ADD, &dst, &gateway, mask, flags, out);
    }

    KoralDriver bsdSock = {"BsdSock", nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr,   nullptr, nullptr, nullptr, 0};
    FakePort* eth0 = nullptr;
    struct ifaddr* eth0Addr = nullptr;
    std::vector<int> sockets;
};
}  // namespace routetest
