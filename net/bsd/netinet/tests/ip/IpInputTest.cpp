// IP input on the joined Internet drivers: validation counters, the
// for-this-host decision, the protocol index, reassembly and received options.
#include <vector>
#include "net/bsd/netinet/in_cksum.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ipstat.h"
#include "net/bsd/netinet/tests/InetFixture.h"

namespace {
using namespace inettest;
using Bytes = std::vector<u_char>;

struct Datagram {
    uint32_t dst = ip4(10, 9, 0, 2);
    u_char proto = IPPROTO_UDP;
    Bytes options;
    int payload = 8;
    u_short id = 1;
    u_short off = 0;  // the offset field as sent (units of 8 bytes, flags)
    int version = 4;
    int hlenWords = 0;  // 0: from the options
    int totalDelta = 0;  // added to the total length field
    int extraBytes = 0;  // bytes behind the datagram in the frame
    bool badSum = false;
    int mflags = 0;
};

class IpInputTest : public InetTest {
protected:
    void SetUp() override {
        InetTest::SetUp();
        port = attachEther(0, "\x02\x00\x00\x00\x00\x02");
        ipstat = {};
    }
    void TearDown() override {
        // The recorded datagrams belong to the test once delivered, so those left over are freed
        // here.
        for (auto& u : udpInputs)
            m_freem(u.m);
        udpInputs.clear();
        // Fragments still waiting for the rest of their datagram hold mbufs; they are released
        // before the base fixture takes the stack down.
        ip_drain();
        InetTest::TearDown();
    }
    // Kept out of SetUp because one test needs the interface without an address.
    void configure() { ASSERT_EQ(addAddress(&port->ifp, ip4(10, 9, 0, 2), ip4(255, 255, 255, 0)), 0); }

    struct mbuf* frame(const Datagram& d) {
        int hlen = 20 + int(d.options.size());
        // The extra bytes lengthen the frame but not the total length field, as link-level padding
        // does.
        Bytes bytes(hlen + d.payload + d.extraBytes, 'p');
        struct ip ip = {};
        // A given hlenWords changes only the field: 15 claims a 60-byte header in a frame of 28
        // bytes.
        ip.ip_vhl = u_char(d.version << 4 | (d.hlenWords ? d.hlenWords : hlen / 4));
        // The delta is added before the checksum is taken. With -10 the field says 18, less than
        // the header's 20 bytes.
        ip.ip_len = htons(u_short(hlen + d.payload + d.totalDelta));
        ip.ip_id = htons(d.id);
        ip.ip_off = htons(d.off);
        ip.ip_ttl = 64;
        ip.ip_p = d.proto;
        ip.ip_src = ip4(10, 9, 0, 1);
        ip.ip_dst = d.dst;
        memcpy(bytes.data(), &ip, 20);
        std::copy(d.options.begin(), d.options.end(), bytes.begin() + 20);
        // Summed over the already altered header, so a wrong version or length isn't hidden behind
        // a checksum failure. Only badSum spoils the sum, by one bit.
        u_short sum = u_short(in_cksum_finalize(in_cksum_partial(0, bytes.data(), hlen)));
        if (d.badSum)
            sum ^= 1;
        memcpy(bytes.data() + 10, &sum, 2);
        struct mbuf* m = m_devget(reinterpret_cast<char*>(bytes.data()), int(bytes.size()), 0, &port->ifp, nullptr);
        m->m_flags |= d.mflags;
        return m;
    }
    void input(const Datagram& d) { ip_input(frame(d)); }

    iftest::FakePort* port = nullptr;
};

TEST_F(IpInputTest, ProtocolsIndexTheSwitchAndEverythingElseGoesToRawIp) {
    // The values are positions in the protocol switch. IGMP shares entry 3 with the unlisted
    // protocol 99, while ICMP has its own.
    EXPECT_EQ(ip_protox[IPPROTO_UDP], 1);
    EXPECT_EQ(ip_protox[IPPROTO_TCP], 2);
    EXPECT_EQ(ip_protox[IPPROTO_ICMP], 4);
    EXPECT_EQ(ip_protox[IPPROTO_IGMP], 3);
    EXPECT_EQ(ip_protox[99], 3);
    EXPECT_EQ(myintrq.ifq_maxlen, 50);
    EXPECT_EQ(ipintrq, &myintrq);
}

TEST_F(IpInputTest, MalformedDatagramsAreCountedAndDropped) {
    configure();
    struct Case {
        const char* name;
        Datagram d;
        // A pointer to member lets a row name the one counter that its fault must raise.
        u_long ipstat::*counter;
    } cases[] = {
        {"version 6", [] { Datagram d; d.version = 6; return d; }(), &ipstat::ips_badvers},
        {"header of 16 bytes", [] { Datagram d; d.hlenWords = 4; return d; }(), &ipstat::ips_badhlen},
        {"header beyond the packet", [] { Datagram d; d.hlenWords = 15; return d; }(), &ipstat::ips_badhlen},
        {"bad checksum", [] { Datagram d; d.badSum = true; return d; }(), &ipstat::ips_badsum},
        {"total below header", [] { Datagram d; d.totalDelta = -10; return d; }(), &ipstat::ips_badlen},
        {"total beyond packet", [] { Datagram d; d.totalDelta = 1; return d; }(), &ipstat::ips_tooshort},
        {"not for this host", [] { Datagram d; d.dst = ip4(10, 9, 0, 77); return d; }(), &ipstat::ips_cantforward},
        {"group not joined", [] { Datagram d; d.dst = ip4(224, 1, 2, 3); return d; }(), &ipstat::ips_notmember},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ipstat = {};
        // Read before input() builds the frame, so an equal count afterwards means the drop gave
        // back all mbufs of the datagram.
        u_long freeBefore = mb->mbtypes[MT_FREE];
        input(c.d);
        EXPECT_EQ(ipstat.*c.counter, 1u);
        EXPECT_EQ(ipstat.ips_total, 1u);
        EXPECT_EQ(ipstat.ips_delivered, 0u);
        EXPECT_TRUE(udpInputs.empty());
        EXPECT_EQ(mb->mbtypes[MT_FREE], freeBefore);
    }
    ipstat = {};
    struct mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
    // One byte less than the smallest header. The data is left unset because the length alone has
    // to decide.
    m->m_len = m->m_pkthdr.len = 19;
    ip_input(m);
    EXPECT_EQ(ipstat.ips_tooshort, 1u);
}

TEST_F(IpInputTest, DatagramsForThisHostReachTheirProtocolWithDataLength) {
    struct Case {
        const char* name;
        uint32_t dst;
        bool configured;
    } cases[] = {
        {"own address", ip4(10, 9, 0, 2), true},
        {"subnet broadcast", ip4(10, 9, 0, 255), true},
        {"limited broadcast", ip4(255, 255, 255, 255), true},
        {"zero address", ip4(0, 0, 0, 0), true},
        {"all-hosts group", ip4(224, 0, 0, 1), true},
        {"any address before configuration", ip4(10, 1, 2, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The address is added once and kept for the later rows that need it.
        if (c.configured && !firstInet(&port->ifp))
            configure();
        if (!c.configured) {
            // Rebuilding the fixture is how the address is removed again. The pair must stay
            // together, since the framework calls TearDown once more at the end.
            TearDown();
            SetUp();
        }
        Datagram d;
        d.dst = c.dst;
        d.extraBytes = 6;  // Ethernet padding is trimmed
        input(d);
        ASSERT_EQ(udpInputs.size(), 1u);
        EXPECT_EQ(udpInputs[0].off, 20);
        EXPECT_EQ(udpInputs[0].proto, IPPROTO_UDP);
        // 20 + 8 bytes: the 6 extra ones were cut from the 34-byte frame.
        EXPECT_EQ(udpInputs[0].m->m_pkthdr.len, 28);
        // Protocols get the length in host order and without the header, so 28 has become 8.
        EXPECT_EQ(mtod(udpInputs[0].m, struct ip*)->ip_len, 8);
        m_freem(udpInputs[0].m);
        udpInputs.clear();
    }
}

TEST_F(IpInputTest, FragmentsAreReassembledBeforeDelivery) {
    configure();
    Datagram first;
    first.payload = 16;
    first.off = IP_MF;
    Datagram tiny = first;
    // Fragments other than the last must carry a multiple of 8 bytes, so 12 are refused. The
    // separate id keeps this one away from the datagram under test.
    tiny.payload = 12;
    tiny.id = 2;
    Datagram last;
    last.payload = 5;
    // Offset 2 means byte 16, just behind the first fragment's data. Without the more-fragments
    // flag it also fixes the end at 21 bytes.
    last.off = 2;
    input(tiny);
    EXPECT_EQ(ipstat.ips_toosmall, 1u);
    // The last fragment arrives first, so it has to be held until the gap before it is filled.
    input(last);
    EXPECT_TRUE(udpInputs.empty());
    input(first);
    ASSERT_EQ(udpInputs.size(), 1u);
    // One 20-byte header with 16 + 5 data bytes; the second fragment's header is gone.
    EXPECT_EQ(udpInputs[0].m->m_pkthdr.len, 41);
    EXPECT_EQ(mtod(udpInputs[0].m, struct ip*)->ip_len, 21);
    // The refused 12-byte fragment is not counted here.
    EXPECT_EQ(ipstat.ips_fragments, 2u);
    EXPECT_EQ(ipstat.ips_reassembled, 1u);
    EXPECT_EQ(ipstat.ips_delivered, 1u);
}

TEST_F(IpInputTest, ReceivedOptionsAreFilledInOrRefused) {
    configure();
    // Option pointers count from 1 at the type byte, and a pointer beyond the length means full.
    // Record route with pointer 4 stores the address in bytes 4 to 7 and moves on to 8. A full
    // timestamp option counts the miss in the upper half of its fourth byte, 0x01 becoming 0x11;
    // at 0xf0 that count can't grow and the datagram is refused.
    struct Case {
        const char* name;
        Bytes options;
        bool delivered;
        // Stored times are expected to be 0, so these rows rely on the test clock reading 0. The
        // list stays empty where nothing is delivered.
        Bytes after;  // the options as delivered
    } cases[] = {
        {"record route", {IPOPT_RR, 7, 4, 0, 0, 0, 0, IPOPT_EOL}, true, {IPOPT_RR, 7, 8, 10, 9, 0, 2, IPOPT_EOL}},
        {"record route full", {IPOPT_RR, 7, 8, 1, 2, 3, 4, IPOPT_EOL}, true, {IPOPT_RR, 7, 8, 1, 2, 3, 4, IPOPT_EOL}},
        {"timestamp with address", {IPOPT_TS, 12, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true,
         {IPOPT_TS, 12, 13, 1, 10, 9, 0, 2, 0, 0, 0, 0}},
        {"timestamp full", {IPOPT_TS, 8, 9, 0x01, 0, 0, 0, 0}, true, {IPOPT_TS, 8, 9, 0x11, 0, 0, 0, 0}},
        {"timestamp overflow wraps", {IPOPT_TS, 8, 9, 0xf0, 0, 0, 0, 0}, false, {}},
        {"timestamp flag 2", {IPOPT_TS, 8, 5, 2, 0, 0, 0, 0}, false, {}},
        {"timestamp pointer 1", {IPOPT_TS, 8, 1, 0, 0, 0, 0, 0}, false, {}},
        {"length 0", {IPOPT_RR, 0, 0, 0}, false, {}},
        {"length 1", {0x99, 1, 0, 0}, false, {}},
        {"overrun", {IPOPT_NOP, IPOPT_NOP, 0x99, 3}, false, {}},
        {"unknown option skipped", {0x99, 4, 0, 0}, true, {0x99, 4, 0, 0}},
        {"timestamp with room for one", {IPOPT_TS, 8, 5, 0, 0, 0, 0, 0}, true, {IPOPT_TS, 8, 9, 0, 0, 0, 0, 0}},
        {"loose route ends here", {IPOPT_NOP, IPOPT_LSRR, 7, 8, 10, 9, 0, 5}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ipstat = {};
        Datagram d;
        d.options = c.options;
        input(d);
        EXPECT_EQ(udpInputs.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(ipstat.ips_badoptions, c.delivered ? 0u : 1u);
        if (!udpInputs.empty()) {
            u_char* header = mtod(udpInputs[0].m, u_char*);
            // Options are updated in place in the received header, so they are read there before
            // the mbuf is freed.
            EXPECT_EQ(Bytes(header + 20, header + 20 + c.after.size()), c.after);
            m_freem(udpInputs[0].m);
            udpInputs.clear();
        }
    }
    // A loose route through this host to another is not forwarded.
    ipstat = {};
    Datagram through;
    through.dst = ip4(10, 9, 0, 2);
    // Pointer 4 in an 11-byte route leaves two hops to go. The option is well formed, so the
    // refusal counts as a forwarding failure and not as a bad option.
    through.options = {IPOPT_NOP, IPOPT_LSRR, 11, 4, 10, 9, 0, 5, 10, 9, 0, 6};
    input(through);
    EXPECT_EQ(ipstat.ips_cantforward, 1u);
    EXPECT_EQ(ipstat.ips_badoptions, 0u);
    // Loose and strict routes not addressed to this host are refused.
    Datagram elsewhere = through;
    elsewhere.dst = ip4(10, 9, 0, 5);
    input(elsewhere);
    // Index 1 is the option type, behind the leading no-operation byte.
    elsewhere.options[1] = IPOPT_SSRR;
    input(elsewhere);
    // The counters were not cleared in between, so 2 is one for the loose and one for the strict
    // route.
    EXPECT_EQ(ipstat.ips_badoptions, 2u);
}

TEST_F(IpInputTest, TheQueueIsEmptiedBySoftwareInterrupt) {
    configure();
    for (int i = 0; i < 3; i++) {
        struct mbuf* m = frame(Datagram{});
        // Queueing alone processes nothing; the datagrams wait until the handler is called.
        IF_ENQUEUE(&myintrq, m);
    }
    // One call must empty the whole queue, since several datagrams may stand behind a single
    // interrupt.
    ipintr();
    EXPECT_EQ(udpInputs.size(), 3u);
    EXPECT_EQ(myintrq.ifq_len, 0);
}

}  // namespace
