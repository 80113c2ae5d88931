// Segments from the peer, built and handed to TCP input as IP input hands
// them on, over the TCP fixture.
#pragma once
#include <algorithm>
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/tests/tcp/TcpFixture.h"

namespace tcptest {
// Turns a plain description of a segment into a checksummed IP and TCP packet and passes it
// straight to tcp_input, so that a test can play the remote end. A test describes the segment with
// seg, changes further fields on the result if it must, and deliver lays it out in an mbuf. A
// connection has to come from hashed first if the segment is meant for one, and received then
// shows what reached its socket. Numbers stay in host order until deliver converts them.
struct Incoming {
    uint32_t seq = 0, ack = 0;
    int flags = TH_ACK;
    int win = 16384;
    std::string data;
    std::vector<u_char> options;
    u_short sport = 7, dport = 1024;
    int mflags = 0;
    bool badSum = false;
    u_short urp = 0;  // the urgent pointer, sent with URG
    int csumFlags = 0;  // the receive path's checksum flags
    int csumData = -1;  // its sum; -1: the segment's own (without pseudo-header)
};
inline Incoming seg(uint32_t seq, uint32_t ack, int flags = TH_ACK, std::string data = {}, std::vector<u_char> options = {},
             int mflags = 0, bool badSum = false) {
    Incoming in;
    in.seq = seq, in.ack = ack, in.flags = flags, in.data = std::move(data), in.options = std::move(options);
    in.mflags = mflags, in.badSum = badSum;
    return in;
}

class TcpInputTest : public TcpTest {
protected:
    // A connection that input finds: hashed by its addresses and ports.
    struct tcpcb* hashed(int state, bool stamps = true) {
        struct tcpcb* tp = connection(state, 0, 1460, stamps);
        EXPECT_EQ(in_pcbinshash(tp->t_inpcb), 0);
        return tp;
    }
    // Hands a segment from the peer to input as IP input would.
    void deliver(const Incoming& in, uint32_t src = 0, uint32_t dst = 0) {
        std::vector<u_char> opts = in.options;
        // The header length counts 32-bit words, so options are filled up to a multiple of four:
        // 10 bytes become 12, while 8 stay 8.
        while (opts.size() % 4)
            opts.push_back(TCPOPT_EOL);
        int tcpLength = int(sizeof(struct tcphdr) + opts.size() + in.data.size());
        struct mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
        MCLGET(m, M_DONTWAIT);
        m->m_data += 16;
        struct ip* ip = mtod(m, struct ip*);
        memset(ip, 0, sizeof *ip);
        ip->ip_vhl = IP_VHL_BORING;
        ip->ip_p = IPPROTO_TCP;
        ip->ip_ttl = 64;
        // The length leaves out the IP header and stays in host order, the form in which BSD's IP
        // input passes it on.
        ip->ip_len = u_short(tcpLength);
        ip->ip_src = src ? src : peer;
        ip->ip_dst = dst ? dst : local;
        struct tcphdr th = {};
        th.th_sport = htons(in.sport);
        th.th_dport = htons(in.dport);
        th.th_seq = htonl(in.seq);
        th.th_ack = htonl(in.ack);
        // The length in words sits in the upper four bits: 20 bytes of header and 8 of options
        // give 28 / 4 = 7, stored as 0x70.
        th.th_off = u_char((sizeof th + opts.size()) / 4 << 4);
        th.th_flags = u_char(in.flags);
        th.th_win = htons(u_short(in.win));
        th.th_urp = htons(in.urp);
        u_char* p = reinterpret_cast<u_char*>(ip + 1);
        memcpy(p, &th, sizeof th);
        std::copy(opts.begin(), opts.end(), p + sizeof th);
        std::copy(in.data.begin(), in.data.end(), p + sizeof th + opts.size());
        u_char pseudo[12];
        memcpy(pseudo, &ip->ip_src, 4);
        memcpy(pseudo + 4, &ip->ip_dst, 4);
        pseudo[8] = 0, pseudo[9] = IPPROTO_TCP, pseudo[10] = u_char(tcpLength >> 8), pseudo[11] = u_char(tcpLength);
        // th_sum is still zero here, as the checksum rule requires; the pseudo-header's partial
        // sum seeds the sum over the segment.
        u_short sum = u_short(in_cksum_finalize(in_cksum_partial(in_cksum_partial(0, pseudo, 12), p, tcpLength)));
        if (in.badSum)
            sum ^= 1;
        memcpy(p + offsetof(struct tcphdr, th_sum), &sum, 2);
        m->m_len = m->m_pkthdr.len = int(sizeof *ip) + tcpLength;
        m->m_pkthdr.rcvif = &port->ifp;
        m->m_pkthdr.csum_flags = in.csumFlags;
        // Taken after th_sum is stored, since a receive path sums the segment as it arrives,
        // checksum included.
        uint32_t own = in_cksum_partial(0, p, tcpLength);
        // One fold can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1.
        while (own >> 16)
            own = (own & 0xffff) + (own >> 16);
        m->m_pkthdr.csum_data = in.csumData >= 0 ? in.csumData : int(own);
        m->m_flags |= in.mflags;
        tcp_input(m, sizeof *ip, IPPROTO_TCP);
    }
    static std::string received(struct tcpcb* tp) {
        std::string out;
        // Reads the chain without removing anything, so repeated calls return all the data
        // gathered so far.
        for (struct mbuf* m = so(tp)->so_rcv.sb_mb; m; m = m->m_next)
            out.append(mtod(m, char*), size_t(m->m_len));
        return out;
    }
};
}  // namespace tcptest
