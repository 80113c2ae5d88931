// ICMP and IGMP on IP and a test Ethernet port: answers, errors and their
// suppressions, short messages, redirects, group reports and the leave.
#include <string.h>
#include "net/linux/include/icmp.h"
#include "net/linux/include/protocol.h"
#include "net/linux/include/sock.h"
#include "net/linux/tests/IpFixture.h"

namespace {

// Builds ICMP messages, wraps them in frames from the peer and takes the answers apart again.
// Tests feed a frame with in(), call flush so that the port finishes sending, then read eth->sent.
class Icmp : public IpLayer {
public:
    void SetUp() override {
        IpLayer::SetUp();
        // The counters are global, and the tests compare them with absolute values.
        memset(&icmp_statistics, 0, sizeof icmp_statistics);
    }
    // A frame carrying `message` as protocol `proto` (checksum filled in at
    // byte `sumAt` of the message unless negative).
    static Bytes carrying(uint32_t dst, uint8_t proto, Bytes message, int sumAt = 2, uint8_t ttl = 64) {
        if (sumAt >= 0) {
            // The sum covers its own field, so that field must be zero while summing.
            message[sumAt] = message[sumAt + 1] = 0;
            uint16_t sum = ip_fast_csum(message.data(), int(message.size()));
            memcpy(&message[sumAt], &sum, 2);
        }
        Bytes f = datagram(ip(10, 0, 0, 9), dst, proto, unsigned(message.size()), 7, 0, ttl);
        // Byte 34 is behind 14 bytes of Ethernet and 20 of IP header; the message replaces
        // datagram's filler bytes there.
        std::copy(message.begin(), message.end(), f.begin() + 34);
        return f;
    }
    static Bytes echo(unsigned size) {
        Bytes m(size);
        m[0] = ICMP_ECHO;
        // Bytes 4 and 6 belong to the identifier and the sequence number, so size must be at least
        // 7. The checksum stays zero for the caller to fill in.
        m[4] = 0x12, m[6] = 0x34;
        for (unsigned i = 8; i < size; ++i)
            m[i] = uint8_t(i * 3);
        return m;
    }
    void flush(testeth::Port& p) {
        while (p.inFlight.size())
            testeth::complete(p);
    }
    static Bytes icmpOf(const Bytes& frame) {
        // The low nibble of the first IP byte counts 4-byte words: 0x45 skips 20 bytes, 0x46 skips
        // 24.
        return Bytes(frame.begin() + 14 + (frame[14] & 0xF) * 4, frame.end());
    }
};

// A 3000-byte echo in three fragments comes back whole, in fragments.
TEST_F(Icmp, ReassembledEchoIsAnsweredInFragments) {
    Bytes message = echo(3000);
    // The checksum spans all 3000 bytes, so it is set before the message is cut up; carrying would
    // sum each piece by itself.
    uint16_t sum = ip_fast_csum(message.data(), 3000);
    memcpy(&message[2], &sum, 2);
    const unsigned lengths[] = {1480, 1480, 40};
    unsigned at = 0;
    for (int i = 0; i < 3; ++i) {
        // Offsets count 8-byte units: the pieces start at 0, 1480 / 8 = 185 and 2960 / 8 = 370,
        // and the last one goes without IP_MF.
        Bytes f = datagram(peer, self, 1, lengths[i], 77, uint16_t(at / 8 | (i < 2 ? IP_MF : 0)));
        std::copy(message.begin() + at, message.begin() + at + lengths[i], f.begin() + 34);
        in(f);
        at += lengths[i];
    }
    flush(*eth);
    ASSERT_EQ(eth->sent.size(), 3u);
    Bytes reply;
    for (int i = 0; i < 3; ++i) {
        iphdr h = headerOf(eth->sent[i]);
        EXPECT_EQ(net16(h.tot_len), 20 + lengths[i]);
        EXPECT_EQ(h.saddr, self);
        EXPECT_EQ(h.daddr, peer);
        reply.insert(reply.end(), eth->sent[i].begin() + 34, eth->sent[i].begin() + 34 + lengths[i]);
    }
    EXPECT_EQ(reply[0], ICMP_ECHOREPLY);
    // Summing a message together with its correct checksum gives 0.
    EXPECT_EQ(ip_fast_csum(reply.data(), 3000), 0);
    // Type and checksum in the first 4 bytes differ from the request; identifier, sequence number
    // and data must come back unchanged.
    EXPECT_TRUE(std::equal(reply.begin() + 4, reply.end(), message.begin() + 4));
    EXPECT_EQ(icmp_statistics.IcmpOutEchoReps, 1u);
    EXPECT_EQ(net_skbcount, 0u);
}

TEST_F(Icmp, BroadcastEchoAnsweredFromTheInterface) {
    in(carrying(0xFFFFFFFF, 1, echo(16)));
    flush(*eth);
    ASSERT_EQ(eth->sent.size(), 1u);
    // The request's destination is no usable source address, so the reply has to carry the
    // interface's own.
    EXPECT_EQ(headerOf(eth->sent[0]).saddr, self);
    EXPECT_EQ(icmpOf(eth->sent[0])[0], ICMP_ECHOREPLY);
}

// Which datagrams an error may be sent about.
TEST_F(Icmp, ErrorSuppressions) {
    Bytes unreach = {ICMP_DEST_UNREACH, 3, 0, 0, 0, 0, 0, 0};
    // 8 bytes of ICMP header and 28 for a quoted IP header with 8 bytes of data.
    unreach.resize(36);
    // The first three cases differ in what forbids the answer: a group destination, a fragment
    // offset of 3 units (24 bytes), and an ICMP error as content. The last one shows that a plain
    // unicast datagram does get its error.
    struct Case {
        const char* name;
        Bytes frame;
        bool answered;
    } cases[] = {
        {"group", datagram(peer, ip(224, 1, 1, 1), 99, 8), false},
        {"later fragment", datagram(peer, self, 99, 8, 7, 3), false},
        {"error about an error", carrying(self, 1, unreach), false},
        {"unicast", datagram(peer, ip(10, 0, 0, 230), 99, 8), true},
    };
    for (Case& c : cases) {
        eth->sent.clear();
        sk_buff* skb = alloc_skb();
        // The frame goes to icmp_send directly, without IP's input checks, so that only the
        // suppression rules decide.
        skb->msgbuf = dev_allocate(int(c.frame.size()));
        memcpy(skb->msgbuf->data, c.frame.data(), c.frame.size());
        skb->free = FREE_AFTER;
        icmp_send(skb, 3, 2, 0, dev);
        // icmp_send leaves the buffer it reports about with the caller, who still has to free it.
        kfree_skb(skb, 1);
        flush(*eth);
        EXPECT_EQ(eth->sent.size(), c.answered ? 1u : 0u) << c.name;
    }
}

// Fragmentation needed carries the mtu in network order, and an error
// quotes the whole header (options too) and 8 bytes.
TEST_F(Icmp, FragmentationNeededQuotesHeaderAndEightBytes) {
    Bytes f = datagram(peer, self, 17, 40);
    // Three no-operation options and an end-of-list make one more header word: the length nibble
    // becomes 6 (24 bytes) and tot_len 24 + 40 = 64.
    f.insert(f.begin() + 34, {1, 1, 1, 0});
    f[14] = 0x46;
    iphdr h;
    memcpy(&h, &f[14], 20);
    h.tot_len = net16(64);
    memcpy(&f[14], &h, 20);
    sk_buff* skb = alloc_skb();
    skb->msgbuf = dev_allocate(int(f.size()));
    memcpy(skb->msgbuf->data, f.data(), f.size());
    skb->free = FREE_AFTER;
    icmp_send(skb, 3, 4, 1400, dev);
    kfree_skb(skb, 1);
    flush(*eth);
    ASSERT_EQ(eth->sent.size(), 1u);
    Bytes m = icmpOf(eth->sent[0]);
    // ICMP header, IP header with its options, and the first 8 of the 40 payload bytes: 40 in all.
    ASSERT_EQ(m.size(), 8u + 24 + 8);
    // 1400 is 0x0578, so bytes 6 and 7 hold 0x05 and 0x78.
    EXPECT_EQ(m[6], 1400 >> 8);
    EXPECT_EQ(m[7], 1400 & 0xFF);
    EXPECT_TRUE(std::equal(m.begin() + 8, m.end(), f.begin() + 14));
    EXPECT_EQ(ip_fast_csum(m.data(), int(m.size())), 0);
}

TEST_F(Icmp, TimestampAndAddressMask) {
    // 8 bytes of header and three 4-byte times: originate at byte 8, receive at 12, transmit at
    // 16.
    Bytes ts(20);
    ts[0] = ICMP_TIMESTAMP;
    ts[8] = 0xAB;
    // Moves the clock on first, so that a reply with a time of zero would fail below.
    stepTicks(20);
    in(carrying(self, 1, ts));
    // Four bytes too long for a timestamp request: it gets no reply and makes up the one
    // IcmpInErrors.
    Bytes ts24(24);
    ts24[0] = ICMP_TIMESTAMP;
    in(carrying(self, 1, ts24));
    Bytes mask(12);
    mask[0] = ICMP_ADDRESS;
    mask[5] = 9;
    in(carrying(self, 1, mask));
    flush(*eth);
    ASSERT_EQ(eth->sent.size(), 2u);
    Bytes t = icmpOf(eth->sent[0]);
    ASSERT_EQ(t.size(), 20u);
    EXPECT_EQ(t[0], ICMP_TIMESTAMPREPLY);
    EXPECT_EQ(t[8], 0xAB);
    // The high bit marks a time that is not milliseconds since midnight UT.
    EXPECT_EQ(t[12] & 0x80, 0x80);
    uint32_t received;
    memcpy(&received, &t[12], 4);
    // No tick passes between the request and this check, so the times must match exactly.
    EXPECT_EQ(net32(received) & 0x7FFFFFFF, tick() * NET_TICK_MS);
    EXPECT_EQ(icmp_statistics.IcmpInErrors, 1u);
    Bytes a = icmpOf(eth->sent[1]);
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[0], ICMP_ADDRESSREPLY);
    EXPECT_EQ(a[5], 9);
    uint32_t got;
    memcpy(&got, &a[8], 4);
    EXPECT_EQ(got, ip(255, 255, 255, 0));
}

int errCalls;
void countErr(int, int, unsigned char*, uint32_t, uint32_t, inet_protocol*) { ++errCalls; }
// A handler owns the buffer it is given, so even this empty one must free it.
int noInput(sk_buff* skb, device*, options*, uint32_t, unsigned short, uint32_t, int, inet_protocol*) {
    kfree_skb(skb, 1);
    return 0;
}

// Short messages never reach an error handler; a complete one does.
TEST_F(Icmp, ShortMessagesAreDroppedAndCounted) {
    inet_protocol udp = {noInput, nullptr, countErr, nullptr, 17, 0, nullptr, "UDP"};
    inet_add_protocol(&udp);
    errCalls = 0;
    // An error quotes a datagram the stack itself sent, hence self as the source.
    Bytes quote = datagram(self, peer, 17, 8);
    Bytes full = {ICMP_DEST_UNREACH, 3, 0, 0, 0, 0, 0, 0};
    full.insert(full.end(), quote.begin() + 14, quote.end());
    // 18 bytes hold the ICMP header but only 10 of the quoted IP header's 20.
    Bytes tenBytes(full.begin(), full.begin() + 18);
    Bytes four = {ICMP_ECHO, 0, 0, 0};
    in(carrying(self, 1, four));
    in(carrying(self, 1, tenBytes));
    EXPECT_EQ(errCalls, 0);
    EXPECT_EQ(icmp_statistics.IcmpInErrors, 2u);
    in(carrying(self, 1, full));
    EXPECT_EQ(errCalls, 1);
    flush(*eth);
    EXPECT_TRUE(eth->sent.empty());
    // The entry is a local variable and must leave the protocol list before the test returns; an
    // ASSERT after inet_add_protocol could skip this.
    inet_del_protocol(&udp);
}

TEST_F(Icmp, RedirectFromTheGatewayAddsAHostRoute) {
    const uint32_t gw = ip(10, 0, 0, 1), target = ip(192, 168, 7, 7);
    ASSERT_EQ(ip_rt_add(RTF_GATEWAY, 0, 0, gw, dev, 0, 0), 0);
    Bytes quote = datagram(self, target, 17, 8);
    Bytes redirect = {ICMP_REDIRECT, 1, 0, 0};
    uint32_t newGw = ip(10, 0, 0, 2);
    redirect.insert(redirect.end(), reinterpret_cast<uint8_t*>(&newGw), reinterpret_cast<uint8_t*>(&newGw) + 4);
    redirect.insert(redirect.end(), quote.begin() + 14, quote.end());
    Bytes f = carrying(self, 1, redirect);
    iphdr h;
    memcpy(&h, &f[14], 20);
    h.saddr = ip(10, 0, 0, 66);  // not the gateway: ignored
    // The new source address invalidates the header checksum; without this the frame would be
    // dropped as damaged and the test would not reach the gateway check.
    ip_send_check(&h);
    memcpy(&f[14], &h, 20);
    in(f);
    EXPECT_EQ(ip_rt_route(target, nullptr, nullptr)->rt_gateway, gw);
    h.saddr = gw;
    ip_send_check(&h);
    memcpy(&f[14], &h, 20);
    in(f);
    rtable* rt = ip_rt_route(target, nullptr, nullptr);
    EXPECT_EQ(rt->rt_gateway, newGw);
    // The redirect must yield a route for this one host, marked as learned at run time.
    EXPECT_EQ(rt->rt_flags & (RTF_HOST | RTF_DYNAMIC), RTF_HOST | RTF_DYNAMIC);
}

class Igmp : public Icmp {
public:
    sock sk{};
    ip_mreq request(uint32_t group) { return ip_mreq{group, self}; }
    int join(sock& s, uint32_t group) {
        ip_mreq m = request(group);
        return ip_setsockopt(&s, 0, IP_ADD_MEMBERSHIP, reinterpret_cast<char*>(&m), sizeof m);
    }
    int leave(sock& s, uint32_t group) {
        ip_mreq m = request(group);
        return ip_setsockopt(&s, 0, IP_DROP_MEMBERSHIP, reinterpret_cast<char*>(&m), sizeof m);
    }
    void TearDown() override {
        // The socket's memberships must go while the interface still exists, thus before the base
        // class takes the layers down.
        ip_mc_drop_socket(&sk);
        Icmp::TearDown();
    }
    std::vector<uint8_t> reportTypes() {
        flush(*eth);
        std::vector<uint8_t> types;
        for (auto& f : eth->sent)
            types.push_back(icmpOf(f)[0]);
        // Each call thus returns only the messages sent since the one before.
        eth->sent.clear();
        return types;
    }
    // A general query, as its group is 0. A maxResp of 0 is how an IGMP version 1 router asks;
    // later versions give tenths of a second.
    static Bytes query(uint8_t maxResp) { return {IGMP_HOST_MEMBERSHIP_QUERY, maxResp, 0, 0, 0, 0, 0, 0}; }
};

TEST_F(Igmp, JoinReportsQueriesAndLeave) {
    const uint32_t group = ip(239, 1, 2, 3);
    ASSERT_EQ(join(sk, group), 0);
    EXPECT_EQ(reportTypes(), std::vector<uint8_t>{IGMP_HOST_NEW_MEMBERSHIP_REPORT});
    const uint8_t groupMac[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
    ASSERT_FALSE(eth->filters.empty());
    const Bytes& filter = eth->filters.back();
    bool listed = false;
    // The filter is a flat run of 6-byte addresses, and the last one set is the one in force.
    for (size_t i = 0; i + 6 <= filter.size(); i += 6)
        listed |= memcmp(&filter[i], groupMac, 6) == 0;
    EXPECT_TRUE(listed);
    EXPECT_EQ(join(sk, group), -49);

    in(carrying(IGMP_ALL_HOSTS, 2, query(0), 2, 1));
    // Reports to a query wait for a timer, so the clock has to pass its delay.
    stepTicks(220);
    EXPECT_EQ(reportTypes(), std::vector<uint8_t>{IGMP_HOST_MEMBERSHIP_REPORT});
    in(carrying(IGMP_ALL_HOSTS, 2, query(100), 2, 1));
    stepTicks(220);
    EXPECT_EQ(reportTypes(), std::vector<uint8_t>{IGMP_HOST_NEW_MEMBERSHIP_REPORT});
    // Another member's report stops ours.
    in(carrying(IGMP_ALL_HOSTS, 2, query(100), 2, 1));
    Bytes report = {IGMP_HOST_NEW_MEMBERSHIP_REPORT, 0, 0, 0};
    report.insert(report.end(), reinterpret_cast<const uint8_t*>(&group), reinterpret_cast<const uint8_t*>(&group) + 4);
    in(carrying(group, 2, report, 2, 1));
    stepTicks(220);
    EXPECT_TRUE(reportTypes().empty());

    // The interface is already in the group: a second socket's join and leave send nothing, and
    // only the last socket's leave is announced.
    sock other{};
    ASSERT_EQ(join(other, group), 0);
    EXPECT_TRUE(reportTypes().empty());
    EXPECT_EQ(leave(other, group), 0);
    EXPECT_TRUE(reportTypes().empty());
    EXPECT_EQ(leave(sk, group), 0);
    flush(*eth);
    ASSERT_EQ(eth->sent.size(), 1u);
    EXPECT_EQ(icmpOf(eth->sent[0])[0], IGMP_HOST_LEAVE_MESSAGE);
    EXPECT_EQ(headerOf(eth->sent[0]).daddr, group);
    EXPECT_EQ(headerOf(eth->sent[0]).ttl, 1);
    listed = false;
    for (size_t i = 0; i + 6 <= eth->filters.back().size(); i += 6)
        listed |= memcmp(&eth->filters.back()[i], groupMac, 6) == 0;
    EXPECT_FALSE(listed);
    EXPECT_EQ(leave(sk, group), -50);
    ip_mc_drop_socket(&other);
}

TEST_F(Igmp, MembershipLimits) {
    for (int i = 0; i < IP_MAX_MEMBERSHIPS; ++i)
        ASSERT_EQ(join(sk, ip(239, 0, 0, uint8_t(i + 1))), 0);
    // The table is full here, so one more valid group fails with -56, while the non-group address
    // below still gets -14: the address is checked before the limit.
    EXPECT_EQ(join(sk, ip(239, 0, 0, 99)), -56);
    EXPECT_EQ(join(sk, ip(10, 0, 0, 1)), -14);
}

}  // namespace
