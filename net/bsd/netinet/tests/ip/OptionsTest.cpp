// IP options: copying into fragments, insertion behind a header, stripping,
// a socket's option validation and the reversed source route.
#include <arpa/inet.h>
#include <vector>
#include "net/bsd/env/tests/EnvFixture.h"
#include "net/bsd/netinet/ip_options.h"
#include "net/bsd/sys/mbuf.h"
#include "prom/driverapi/OsErrno.h"

namespace {

using Bytes = std::vector<u_char>;

// Drives the option routines directly on hand-built bytes and mbufs, with no interface or socket
// involved. The helpers build an option request or a whole datagram from the pool, and the tests
// compare the routine's result byte by byte with bytes written out by hand. Stored options have a
// fixed layout: four bytes of first hop, zero when there is no source route, then the options
// padded to whole words. Each test frees the mbufs it still owns.
class OptionsTest : public EnvTest {
protected:
    static Bytes bytesOf(struct mbuf* m) {
        Bytes out(m_length(m));
        m_copydata(m, 0, int(out.size()), reinterpret_cast<caddr_t>(out.data()));
        return out;
    }
    // Sums m_len along the chain instead of reading m_pkthdr.len, so it also works on mbufs
    // without a packet header and can be checked against the header's total.
    static int m_length(struct mbuf* m) {
        int n = 0;
        for (; m; m = m->m_next)
            n += m->m_len;
        return n;
    }
    // A socket's option request in a plain mbuf.
    static struct mbuf* request(const Bytes& bytes) {
        // A single mbuf without cluster: the bytes must fit its internal data area.
        struct mbuf* m = m_get(M_DONTWAIT, MT_DATA);
        memcpy(mtod(m, void*), bytes.data(), bytes.size());
        m->m_len = int(bytes.size());
        return m;
    }
    // A datagram of total length 20 + options + payload, header in host order.
    static struct mbuf* datagram(const Bytes& options, int payload, bool cluster) {
        // The options must come in whole words, since the header length is counted in words: 4
        // option bytes give (20 + 4) >> 2 = 6, so ip_vhl is 0x46. Without a cluster, header,
        // options and payload must all fit the header mbuf.
        struct mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
        // The two layouts differ in the room before the header. MH_ALIGN puts the datagram at the
        // end of the mbuf and leaves free space in front, while a cluster's data begins at its
        // very start.
        if (cluster)
            MCLGET(m, M_DONTWAIT);
        else
            MH_ALIGN(m, 20 + int(options.size()) + payload);
        struct ip ip = {};
        ip.ip_vhl = u_char(0x40 | ((20 + options.size()) >> 2));
        ip.ip_len = u_short(20 + options.size() + payload);
        ip.ip_dst = htonl(0x0a090002);
        m->m_len = m->m_pkthdr.len = ip.ip_len;
        memcpy(mtod(m, char*), &ip, 20);
        if (!options.empty())
            memcpy(mtod(m, char*) + 20, options.data(), options.size());
        memset(mtod(m, char*) + 20 + options.size(), 'd', payload);
        return m;
    }
};

TEST_F(OptionsTest, FragmentsCarryOnlyCopiedOptionsPadded) {
    // 16 bytes of options: a no-op, a 7-byte record route, a 7-byte loose route and the end. Only
    // option codes with the top bit set go into every fragment, so the record route drops out and
    // 1 + 7 = 8 bytes remain.
    Bytes options = {IPOPT_NOP, IPOPT_RR, 7, 4, 0, 0, 0, 0,
                     IPOPT_LSRR, 7, 4, 10, 9, 0, 1, IPOPT_EOL};
    u_char from[60] = {}, to[60] = {};
    reinterpret_cast<struct ip*>(from)->ip_vhl = u_char(0x40 | ((20 + options.size()) >> 2));
    memcpy(from + 20, options.data(), options.size());
    EXPECT_EQ(ip_optcopy(reinterpret_cast<struct ip*>(from), reinterpret_cast<struct ip*>(to)), 8);
    EXPECT_EQ(Bytes(to + 20, to + 28), (Bytes{IPOPT_NOP, IPOPT_LSRR, 7, 4, 10, 9, 0, 1}));

    // A malformed length ends the copy instead of running past the header.
    Bytes bad = {IPOPT_LSRR, 7, 4, 10, 9, 0, 1, IPOPT_TS, 200};
    memset(from, 0, sizeof from);
    reinterpret_cast<struct ip*>(from)->ip_vhl = 0x48;
    memcpy(from + 20, bad.data(), bad.size());
    EXPECT_EQ(ip_optcopy(reinterpret_cast<struct ip*>(from), reinterpret_cast<struct ip*>(to)), 8);
    // The target is not cleared between the calls, so its byte 27 still held the 1 of 10.9.0.1.
    // Finding IPOPT_EOL there shows that the padding is really written.
    EXPECT_EQ(Bytes(to + 20, to + 28), (Bytes{IPOPT_LSRR, 7, 4, 10, 9, 0, 1, IPOPT_EOL}));
}

TEST_F(OptionsTest, InsertedOptionsFollowTheHeaderInPlaceOrInANewMbuf) {
    // First hop 10.9.0.1, then a no-op and a loose route to 10.9.0.7.
    Bytes stored = {10, 9, 0, 1, IPOPT_NOP, IPOPT_LSRR, 7, 4, 10, 9, 0, 7, IPOPT_EOL, 0, 0, 0};
    // Without a cluster there is room in front to move the header down. With one there is none, so
    // the header and options go into a new mbuf chained before the data.
    for (bool cluster : {false, true}) {
        SCOPED_TRACE(cluster);
        struct mbuf* opt = request(stored);
        struct mbuf* m = datagram({}, 100, cluster);
        int hlen = 0;
        m = ip_insertoptions(m, opt, &hlen);
        // The first four stored bytes are the hop and not options, so 16 - 4 = 12 bytes are
        // inserted: the header grows from 20 to 32 and the datagram from 120 to 132.
        EXPECT_EQ(hlen, 32);
        EXPECT_EQ(m->m_pkthdr.len, 132);
        EXPECT_EQ(m_length(m), 132);
        EXPECT_EQ(uintptr_t(mtod(m, char*)) % 4, 0u);
        EXPECT_EQ(cluster, m->m_next != nullptr);
        Bytes out = bytesOf(m);
        auto* ip = reinterpret_cast<struct ip*>(out.data());
        EXPECT_EQ(ip->ip_vhl, 0x48);
        EXPECT_EQ(ip->ip_len, 132);
        EXPECT_EQ(ip->ip_dst, htonl(0x0a090001));
        EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 32), Bytes(stored.begin() + 4, stored.end()));
        EXPECT_EQ(out[32], 'd');
        m_freem(m);
        // The insertion copies the options and leaves their mbuf to the caller, so one stored
        // setting can serve many datagrams.
        m_free(opt);
    }
}

TEST_F(OptionsTest, OptionsTooLongForTheDatagramLeaveItAlone) {
    struct mbuf* opt = request({0, 0, 0, 0, IPOPT_NOP, IPOPT_NOP, IPOPT_NOP, IPOPT_NOP});
    struct mbuf* m = datagram({}, 0, false);
    // Only the length field is raised, no data is needed: 65533 + 4 option bytes would be 65537,
    // above the 65535 that ip_len can hold.
    mtod(m, struct ip*)->ip_len = 65533;
    int hlen = -1;
    EXPECT_EQ(ip_insertoptions(m, opt, &hlen), m);
    EXPECT_EQ(mtod(m, struct ip*)->ip_vhl, 0x45);
    EXPECT_EQ(mtod(m, struct ip*)->ip_dst, htonl(0x0a090002));
    m_freem(m);
    m_free(opt);
}

TEST_F(OptionsTest, StrippingLeavesAPlainHeader) {
    // 20 + 4 + 10 = 34 bytes before. Stripping moves the payload up behind the 20-byte header, so
    // both lengths must fall by 4 and the header length return to five words.
    struct mbuf* m = datagram({IPOPT_NOP, IPOPT_NOP, IPOPT_NOP, IPOPT_EOL}, 10, false);
    _ip_stripoptions(m, nullptr);
    EXPECT_EQ(m->m_len, 30);
    EXPECT_EQ(m->m_pkthdr.len, 30);
    EXPECT_EQ(mtod(m, u_char*)[0], 0x45);
    EXPECT_EQ(Bytes(mtod(m, u_char*) + 20, mtod(m, u_char*) + 30), Bytes(10, 'd'));
    m_freem(m);
}

TEST_F(OptionsTest, SocketOptionsAreValidated) {
    struct Case {
        const char* name;
        Bytes request;
        int result;
        Bytes stored;  // first hop then options
    } cases[] = {
        {"empty", {}, 0, {}},
        {"no-ops", {IPOPT_NOP, IPOPT_NOP, IPOPT_NOP, IPOPT_NOP}, 0, {0, 0, 0, 0, 1, 1, 1, 1}},
        {"padded to words", {IPOPT_RR, 7, 4, 0, 0, 0, 0}, 0, {0, 0, 0, 0, IPOPT_RR, 7, 4, 0, 0, 0, 0, IPOPT_EOL}},
        {"length 1", {IPOPT_RR, 1, 4, 0}, osErrInvalid, {}},
        {"beyond the data", {IPOPT_RR, 9, 4, 0}, osErrInvalid, {}},
        {"lone number", {IPOPT_NOP, IPOPT_NOP, IPOPT_NOP, IPOPT_RR}, osErrInvalid, {}},
        {"route of 6 bytes", {IPOPT_LSRR, 6, 4, 10, 9, 0}, osErrInvalid, {}},
        {"route of two hops",
         {IPOPT_NOP, IPOPT_LSRR, 11, 4, 10, 9, 0, 1, 10, 10, 0, 5},
         0,
         {10, 9, 0, 1, IPOPT_NOP, IPOPT_LSRR, 7, 4, 10, 10, 0, 5}},
        {"41 bytes", Bytes(41, IPOPT_NOP), osErrInvalid, {}},
        {"40 bytes", Bytes(40, IPOPT_NOP), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct mbuf* stored = request({IPOPT_NOP});  // an earlier setting goes first
        // Read while the earlier setting is allocated but the request is not. When nothing is
        // stored, the count must end one higher: the earlier setting was freed, and a rejected
        // request as well.
        u_long freeBefore = mb->mbtypes[MT_FREE];
        EXPECT_EQ(ip_pcbopts(1, &stored, c.request.empty() ? nullptr : request(c.request)), c.result);
        if (c.result != 0 || c.request.empty()) {
            EXPECT_EQ(stored, nullptr);
            EXPECT_EQ(mb->mbtypes[MT_FREE], freeBefore + 1);
            continue;
        }
        ASSERT_NE(stored, nullptr);
        if (!c.stored.empty())
            EXPECT_EQ(bytesOf(stored), c.stored);
        else
            EXPECT_EQ(stored->m_len, 44);
        m_free(stored);
    }
}

TEST_F(OptionsTest, SavedSourceRouteIsReversedForTheReply) {
    // Pointer 16 lies beyond the length 15, so the route is used up. It holds (15 - 3) / 4 = 3
    // addresses.
    Bytes option = {IPOPT_LSRR, 15, 16, 10, 0, 0, 1, 10, 0, 0, 2, 10, 0, 0, 3};
    save_rte(option.data(), htonl(0x0a090001));
    EXPECT_EQ(ip_nhops, 3);
    struct mbuf* m = _ip_srcroute();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(bytesOf(m), (Bytes{10, 0, 0, 3, IPOPT_NOP, IPOPT_LSRR, 15, 4, 10, 0, 0, 2, 10, 0, 0, 1, 10, 9, 0, 1}));
    m_free(m);

    // An option of 44 bytes or more is not kept.
    Bytes tooLong(44, 0);
    tooLong[0] = IPOPT_LSRR;
    tooLong[1] = 44;
    save_rte(tooLong.data(), 0);
    // The count is still that of the earlier route, so the rejected option overwrote nothing.
    // Clearing it by hand then shows that no hops means no route.
    EXPECT_EQ(ip_nhops, 3);
    ip_nhops = 0;
    EXPECT_EQ(_ip_srcroute(), nullptr);
}

}  // namespace
