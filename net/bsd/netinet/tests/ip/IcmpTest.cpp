// ICMP on the joined Internet drivers: answers to echo and timestamp
// requests, the errors generated for IP input, the route MTU from
// fragmentation-needed messages and the plateau table.
#include <vector>
#include "net/bsd/netinet/in_cksum.h"
#include "net/bsd/netinet/ip_icmp.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ipstat.h"
#include "net/bsd/netinet/tests/InetFixture.h"
#include "net/bsd/sys/route_msg.h"

namespace {
using namespace inettest;
using Bytes = std::vector<u_char>;

class IcmpTest : public InetTest {
protected:
    void SetUp() override {
        InetTest::SetUp();
        port = attachEther(0, "\x02\x00\x00\x00\x00\x02");
        ASSERT_EQ(addAddress(&port->ifp, ip4(10, 9, 0, 2), ip4(255, 255, 255, 0)), 0);
        // Cleared after the address is configured, so that packets and counts from the setup don't
        // reach the tests' exact numbers.
        sent.clear();
        icmpstat = {};
        ipstat = {};
    }

    // A datagram from 10.9.0.1 with valid checksums; the ICMP checksum is
    // computed when proto is ICMP.
    struct mbuf* frame(uint32_t dst, u_char proto, Bytes payload, Bytes options = {}, int mflags = 0) {
        // The header length field counts 4-byte words, so options must come padded to a multiple
        // of 4: 8 option bytes give a 28-byte header and a first byte of 0x47.
        int hlen = 20 + int(options.size());
        if (proto == IPPROTO_ICMP) {
            // The checksum field has to be zero while the sum is taken. An ICMP payload therefore
            // needs at least 4 bytes, even in tests of short messages.
            payload[2] = payload[3] = 0;
            u_short sum = u_short(in_cksum_finalize(in_cksum_partial(0, payload.data(), int(payload.size()))));
            // The sum is already in stored order, so it is copied without htons.
            memcpy(payload.data() + 2, &sum, 2);
        }
        Bytes bytes(hlen);
        struct ip ip = {};
        ip.ip_vhl = u_char(0x40 | hlen / 4);
        ip.ip_len = htons(u_short(hlen + payload.size()));
        ip.ip_id = htons(77);
        ip.ip_ttl = 64;
        ip.ip_p = proto;
        ip.ip_src = ip4(10, 9, 0, 1);
        ip.ip_dst = dst;
        memcpy(bytes.data(), &ip, 20);
        std::copy(options.begin(), options.end(), bytes.begin() + 20);
        // Taken only after the options are in place, since the header checksum covers them too;
        // ip_sum is still zero here from the initializer.
        u_short sum = u_short(in_cksum_finalize(in_cksum_partial(0, bytes.data(), hlen)));
        memcpy(bytes.data() + 10, &sum, 2);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        struct mbuf* m = m_devget(reinterpret_cast<char*>(bytes.data()), int(bytes.size()), 0, &port->ifp, nullptr);
        // The flags stand for what a driver would note about the link-level destination; the
        // address in ip_dst doesn't set them.
        m->m_flags |= mflags;
        return m;
    }
    static Bytes echoRequest(int dataBytes = 8) {
        Bytes b = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 1};
        for (int i = 0; i < dataBytes; i++)
            b.push_back(u_char(i));
        return b;
    }
    // The sent datagram's ICMP part, its checksum checked.
    static Bytes icmpOf(const Sent& s) {
        int hlen = (s.bytes[0] & 0x0f) * 4;
        Bytes icmp(s.bytes.begin() + hlen, s.bytes.end());
        // Summing a message together with its own valid checksum gives all ones, whose complement
        // is 0.
        EXPECT_EQ(in_cksum_finalize(in_cksum_partial(0, icmp.data(), int(icmp.size()))), 0);
        return icmp;
    }
    // The reference points into the record's bytes, so it must not be used after sent is cleared
    // or grows.
    static const struct ip& headerOf(const Sent& s) { return *reinterpret_cast<const struct ip*>(s.bytes.data()); }

    iftest::FakePort* port = nullptr;
};

TEST_F(IcmpTest, EchoRequestsAreAnsweredFromTheAddressAskedWithTtl255) {
    ip_input(frame(ip4(10, 9, 0, 2), IPPROTO_ICMP, echoRequest(56)));
    ASSERT_EQ(sent.size(), 1u);
    const struct ip& ip = headerOf(sent[0]);
    EXPECT_EQ(ip.ip_src, ip4(10, 9, 0, 2));
    EXPECT_EQ(ip.ip_dst, ip4(10, 9, 0, 1));
    EXPECT_EQ(ip.ip_ttl, 255);
    EXPECT_EQ(ip.ip_p, IPPROTO_ICMP);
    // 20 header bytes, 8 of ICMP header and 56 of data.
    EXPECT_EQ(ip.ip_len, 84);  // host order on its way to output
    Bytes reply = icmpOf(sent[0]);
    Bytes request = echoRequest(56);
    EXPECT_EQ(reply[0], ICMP_ECHOREPLY);
    // The comparison starts at byte 4 because type and checksum differ between request and reply;
    // identifier, sequence number and data must come back unchanged.
    EXPECT_EQ(Bytes(reply.begin() + 4, reply.end()), Bytes(request.begin() + 4, request.end()));
    EXPECT_EQ(icmpstat.icps_inhist[ICMP_ECHO], 1u);
    EXPECT_EQ(icmpstat.icps_outhist[ICMP_ECHOREPLY], 1u);
    EXPECT_EQ(icmpstat.icps_reflect, 1u);
}

TEST_F(IcmpTest, BroadcastRequestsAreCountedNotAnswered) {
    ip_input(frame(ip4(10, 9, 0, 255), IPPROTO_ICMP, echoRequest(), {}, M_BCAST));
    Bytes ts = {ICMP_TSTAMP, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0};
    ip_input(frame(ip4(10, 9, 0, 255), IPPROTO_ICMP, ts, {}, M_BCAST));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(icmpstat.icps_bmcastecho, 1u);
    EXPECT_EQ(icmpstat.icps_bmcasttstamp, 1u);
}

TEST_F(IcmpTest, TimestampRepliesCarryEqualReceiveAndTransmitTimes) {
    // 8 header bytes and three 4-byte times: originate, here 9, then receive and transmit, which
    // the answer fills in.
    Bytes ts = {ICMP_TSTAMP, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0};
    ip_input(frame(ip4(10, 9, 0, 2), IPPROTO_ICMP, ts));
    ASSERT_EQ(sent.size(), 1u);
    Bytes reply = icmpOf(sent[0]);
    EXPECT_EQ(reply[0], ICMP_TSTAMPREPLY);
    EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 12), (Bytes{0, 0, 0, 9}));
    // The two times are compared with each other, not with a fixed value, so the test doesn't
    // depend on the clock.
    EXPECT_EQ(Bytes(reply.begin() + 12, reply.begin() + 16), Bytes(reply.begin() + 16, reply.begin() + 20));
    // Shorter than 20 bytes: counted, not answered.
    ts.resize(16);
    // frame() computes a new checksum for the shortened message, so it is the length check that
    // stops it and not the checksum.
    ip_input(frame(ip4(10, 9, 0, 2), IPPROTO_ICMP, ts));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(icmpstat.icps_badlen, 1u);
}

TEST_F(IcmpTest, RecordRouteGoesBackWithTheEchoReply) {
    // The option is 7 bytes long with room for one address; the end-of-list byte pads it to 8.
    ip_input(frame(ip4(10, 9, 0, 2), IPPROTO_ICMP, echoRequest(), {IPOPT_RR, 7, 4, 0, 0, 0, 0, IPOPT_EOL}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].hadOptions);
    EXPECT_EQ(headerOf(sent[0]).ip_vhl, 0x45);  // options go in on output
    EXPECT_EQ(icmpOf(sent[0])[0], ICMP_ECHOREPLY);
}

TEST_F(IcmpTest, MalformedMessagesAreCountedAndDropped) {
    // 6 bytes are fewer than the 8 of an ICMP header, yet enough for frame() to store a checksum.
    Bytes shortOne = {ICMP_ECHO, 0, 0, 0, 0, 0};
    ip_input(frame(ip4(10, 9, 0, 2), IPPROTO_ICMP, shortOne));
    EXPECT_EQ(icmpstat.icps_tooshort, 1u);
    struct mbuf* m = frame(ip4(10, 9, 0, 2), IPPROTO_ICMP, echoRequest());
    // Offset 22 is the first byte of the ICMP checksum. The IP checksum covers only the header and
    // stays valid, so the datagram still reaches ICMP.
    mtod(m, u_char*)[20 + 2] ^= 0xff;
    ip_input(m);
    EXPECT_EQ(icmpstat.icps_checksum, 1u);
    // An unreachable quoting less than a header and 8 bytes.
    Bytes unreach = {ICMP_UNREACH, 3, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 28};
    ip_input(frame(ip4(10, 9, 0, 2), IPPROTO_ICMP, unreach));
    EXPECT_EQ(icmpstat.icps_badlen, 1u);
    EXPECT_TRUE(sent.empty());
}

TEST_F(IcmpTest, OptionErrorsAreAnsweredWithTheBadBytesPosition) {
    // The record route option claims length 0, which would never advance a walk over the options.
    ip_input(frame(ip4(10, 9, 0, 2), IPPROTO_UDP, Bytes(8, 0), {IPOPT_RR, 0, 0, 0}));
    ASSERT_EQ(sent.size(), 1u);
    Bytes error = icmpOf(sent[0]);
    EXPECT_EQ(error[0], ICMP_PARAMPROB);
    EXPECT_EQ(error[1], 0);
    // The pointer counts from the start of the IP header: 20 fixed bytes, then the option's type
    // at 20 and its bad length at 21.
    EXPECT_EQ(error[4], 21);
    // The quoted header as it arrived: total length in network order.
    const auto* quoted = reinterpret_cast<const struct ip*>(error.data() + 8);
    // 24 header bytes with options and 8 of data. Input works on the length in host order, so the
    // error path has to turn it back before quoting.
    EXPECT_EQ(quoted->ip_len, htons(32));
    // ICMP header, the quoted header with its options, and the first 8 data bytes.
    EXPECT_EQ(error.size(), 8u + 24 + 8);
    EXPECT_EQ(headerOf(sent[0]).ip_dst, ip4(10, 9, 0, 1));
    EXPECT_EQ(icmpstat.icps_error, 1u);
    EXPECT_EQ(icmpstat.icps_outhist[ICMP_PARAMPROB], 1u);

    // A loose source route is refused with source route failed.
    sent.clear();
    ip_input(frame(ip4(10, 9, 0, 5), IPPROTO_UDP, Bytes(8, 0), {IPOPT_NOP, IPOPT_LSRR, 7, 4, 10, 9, 0, 6}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(icmpOf(sent[0])[0], ICMP_UNREACH);
    EXPECT_EQ(icmpOf(sent[0])[1], 5);
}

TEST_F(IcmpTest, NoErrorAboutLaterFragmentsIcmpErrorsOrBroadcasts) {
    struct Case {
        const char* name;
        u_char proto;
        Bytes payload;
        // In host order and units of 8 bytes: 3 means the piece starts at byte 24.
        u_short off;
        int mflags;
        bool answered;
    } cases[] = {
        {"first fragment", IPPROTO_UDP, Bytes(16, 0), IP_MF, 0, true},
        {"later fragment", IPPROTO_UDP, Bytes(16, 0), 3, 0, false},
        {"about an echo request", IPPROTO_ICMP, {ICMP_ECHO, 0, 0, 0, 0, 0, 0, 0}, 0, 0, true},
        {"about an unreachable", IPPROTO_ICMP, {ICMP_UNREACH, 0, 0, 0, 0, 0, 0, 0}, 0, 0, false},
        {"link-level broadcast", IPPROTO_UDP, Bytes(8, 0), 0, M_BCAST, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        struct mbuf* m = frame(ip4(10, 9, 0, 2), c.proto, c.payload, {}, c.mflags);
        struct ip* ip = mtod(m, struct ip*);
        // _icmp_error is called directly here, so the test makes the byte order change that
        // ip_input would have made. The header checksum no longer matches, which doesn't matter on
        // this path.
        ip->ip_len = ntohs(ip->ip_len);
        ip->ip_off = c.off;
        u_long freeBefore = mb->mbtypes[MT_FREE];
        _icmp_error(m, ICMP_UNREACH, 3, 0, nullptr);
        EXPECT_EQ(sent.size(), c.answered ? 1u : 0u);
        // The count was taken after frame() had its mbuf, so a net rise of one means the datagram
        // was released and nothing else is still held, answered or not.
        EXPECT_EQ(mb->mbtypes[MT_FREE], freeBefore + 1);  // the offending datagram, always
    }
    // The counters run on through the loop; only the case about an unreachable adds to this one.
    EXPECT_EQ(icmpstat.icps_oldicmp, 1u);
}

TEST_F(IcmpTest, FragmentationNeededLowersAndLocksAHostRouteMtu) {
    struct sockaddr_in peer = in_sockaddr(ip4(10, 9, 0, 1));
    // The lookup returns a reference that is held through the test, so the entry can be read after
    // the messages, and rtfree gives it back.
    struct rtentry* rt = rtalloc1(sintosa(&peer), 1, 0);  // the peer's cloned host route
    ASSERT_NE(rt, nullptr);
    ASSERT_TRUE(rt->rt_flags & RTF_HOST);
    rt->rt_rmx.rmx_mtu = 1500;
    auto needFrag = [&](u_short mtu) {
        // Bytes 6 and 7 carry the next hop's MTU, high byte first: 600 is sent as 2 and 88.
        Bytes msg = {ICMP_UNREACH, ICMP_UNREACH_NEEDFRAG, 0, 0, 0, 0, u_char(mtu >> 8), u_char(mtu)};
        Bytes quoted(28, 0);
        struct ip q = {};
        q.ip_vhl = 0x45;
        q.ip_len = htons(1600);
        q.ip_p = IPPROTO_UDP;
        q.ip_src = ip4(10, 9, 0, 2);
        // The quoted destination selects the route to change, so it has to be the peer whose entry
        // is held above.
        q.ip_dst = ip4(10, 9, 0, 1);
        memcpy(quoted.data(), &q, 20);
        msg.insert(msg.end(), quoted.begin(), quoted.end());
        ip_input(frame(ip4(10, 9, 0, 2), IPPROTO_ICMP, msg));
    };
    // An MTU of 0 means the router didn't name one, so the next lower plateau is used: 1492 for a
    // route at 1500.
    needFrag(0);
    EXPECT_EQ(rt->rt_rmx.rmx_mtu, 1492u);
    EXPECT_FALSE(rt->rt_rmx.rmx_locks & RTV_MTU);
    // 200 is too small to accept: the route keeps 1492, and the lock stops later changes.
    needFrag(200);
    EXPECT_EQ(rt->rt_rmx.rmx_mtu, 1492u);
    EXPECT_TRUE(rt->rt_rmx.rmx_locks & RTV_MTU);
    // 600 would be a valid decrease from 1492, so an unchanged value shows that the lock is
    // respected.
    needFrag(600);
    EXPECT_EQ(rt->rt_rmx.rmx_mtu, 1492u);  // locked
    EXPECT_TRUE(sent.empty());
    rtfree(rt);
}

TEST_F(IcmpTest, PlateausStepDownAndUp) {
    struct Case {
        // A dir of 1 asks for the next smaller plateau and -1 for the next larger, with 0 when
        // there is none. The input needn't be a plateau itself: 1500 lies between 1492 and 2002.
        int mtu, dir, next;
    } cases[] = {{1500, 1, 1492}, {1492, 1, 1006}, {65535, 1, 32000}, {296, 1, 68}, {68, 1, 0},
                 {10, 1, 0},      {1500, -1, 2002}, {65535, -1, 0},   {70000, -1, 0}, {296, -1, 508}};
    for (const Case& c : cases)
        EXPECT_EQ(ip_next_mtu(c.mtu, c.dir), c.next) << c.mtu << " " << c.dir;
}

}  // namespace
