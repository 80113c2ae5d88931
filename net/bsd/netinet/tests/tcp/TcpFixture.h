// TCP on the joined Internet drivers (the Internet tests' fixture): segments
// are taken at IP output, whose answer the test scripts, and the stack clock
// runs only when the test steps it.
#pragma once
#include <string.h>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>
#include "net/bsd/netinet/tests/InetFixture.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/socketvar.h"

namespace tcptest {
// The stack clock as the test reads it.
inline long nowTicks() { return _bsdENVgruuk_tw->ticks; }
constexpr int hz20 = 20;

// A segment as IP output took it, with its checksum completed as IP output
// completes a delayed one.
struct Segment {
    struct ip ip;
    struct tcphdr th;
    std::vector<u_char> options;
    std::string data;
    bool checksumOk;
    int ipFlags;
    long tick;
    uint32_t seq() const { return ntohl(th.th_seq); }
    uint32_t ack() const { return ntohl(th.th_ack); }
    int win() const { return ntohs(th.th_win); }
};
inline std::vector<Segment> segments;
// IP output's answers, one per call; 0 once they run out.
inline std::deque<int> outputAnswers;

inline Segment parse(const std::vector<u_char>& bytes, int flags) {
    Segment s = {};
    memcpy(&s.ip, bytes.data(), sizeof s.ip);
    memcpy(&s.th, bytes.data() + sizeof s.ip, sizeof s.th);
    size_t hlen = size_t(TH_OFF(&s.th)) * 4;
    s.options.assign(bytes.begin() + 20 + 20, bytes.begin() + 20 + long(hlen));
    s.data.assign(bytes.begin() + 20 + long(hlen), bytes.end());
    s.ipFlags = flags;
    s.tick = nowTicks();
    // The pseudo-header with the real length, then the segment: a good sum is all ones.
    u_char pseudo[12];
    memcpy(pseudo, &s.ip.ip_src, 4);
    memcpy(pseudo + 4, &s.ip.ip_dst, 4);
    size_t tcpLength = bytes.size() - 20;
    pseudo[8] = 0, pseudo[9] = IPPROTO_TCP, pseudo[10] = u_char(tcpLength >> 8), pseudo[11] = u_char(tcpLength);
    uint32_t sum = in_cksum_partial(0, pseudo, 12);
    sum = in_cksum_partial(sum, bytes.data() + 20, int(tcpLength));
    s.checksumOk = in_cksum_finalize(sum) == 0;
    return s;
}

class TcpTest : public inettest::InetTest {
protected:
    const uint32_t local = inettest::ip4(10, 0, 0, 1);
    const uint32_t peer = inettest::ip4(10, 0, 0, 2);
    const uint32_t farPeer = inettest::ip4(192, 168, 9, 9);

    void SetUp() override {
        InetTest::SetUp();
        segments.clear();
        outputAnswers.clear();
        memset(&tcpstat, 0, sizeof tcpstat);
        port = attachEther(0, "\x02\x00\x00\x00\x00\x01");
        ASSERT_EQ(addAddress(&port->ifp, local, inettest::ip4(255, 255, 255, 0)), 0);
        struct sockaddr_in dst = in_sockaddr(0), mask = in_sockaddr(0), gw = in_sockaddr(inettest::ip4(10, 0, 0, 254));
        ASSERT_EQ(_rtrequest(RTM_ADD, reinterpret_cast<struct sockaddr*>(&dst), reinterpret_cast<struct sockaddr*>(&gw),
                             reinterpret_cast<struct sockaddr*>(&mask), RTF_UP | RTF_GATEWAY | RTF_STATIC, nullptr),
                  0);
        tcp_init();
    }
    void TearDown() override {
        for (struct socket* so : sockets)
            if (so->so_pcb)
                tcp_close(sototcpcb(so));
        sockets.clear();
        InetTest::TearDown();
    }

    // A TCP socket with its control block, not yet connected.
    struct tcpcb* attached() {
        struct socket* so = soalloc(1);
        so->so_type = SOCK_STREAM;
        so->so_proto = &inetdomain.dom_protosw[2];
        so->so_state |= SS_NOFDREF;
        so->so_cred = sysp->p_ucred;
        so->so_cred->cr_ref++;
        EXPECT_EQ(tcp_attach(so, nullptr), 0);
        sockets.push_back(so);
        return sototcpcb(so);
    }
    // A connection in the given state whose peer offered mss and timestamps
    // (when stamps is set); sequence numbers start at 1000 (ours) and 5000 (theirs).
    struct tcpcb* connection(int state = TCPS_ESTABLISHED, uint32_t faddr = 0, int mss = 1460, bool stamps = true) {
        if (faddr == 0)
            faddr = peer;
        struct tcpcb* tp = attached();
        struct inpcb* inp = tp->t_inpcb;
        inp->inp_laddr = local;
        inp->inp_lport = htons(1024);
        inp->inp_faddr = faddr;
        inp->inp_fport = htons(7);
        tp->t_template = tcp_template(tp);
        tp->t_state = state;
        tp->iss = tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = 1000;
        tp->irs = 4999;
        tp->rcv_nxt = tp->rcv_adv = 5000;
        if (stamps)
            tp->t_flags |= TF_RCVD_TSTMP;
        if (state >= TCPS_ESTABLISHED) {
            tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = 1001;
            tp->snd_wnd = 16384;
            tp->max_sndwnd = 16384;
            tp->rcv_adv = tp->rcv_nxt + 16384;
        }
        tcp_mss(tp, mss);
        return tp;
    }
    static struct socket* so(struct tcpcb* tp) { return tp->t_inpcb->inp_socket; }
    // Appends user data to the send buffer, as a send request does.
    static void queue(struct tcpcb* tp, const std::string& data) { fill(&so(tp)->so_snd, data); }
    static void fill(struct sockbuf* sb, const std::string& data) {
        for (size_t at = 0; at < data.size(); at += MCLBYTES) {
            size_t n = std::min(data.size() - at, size_t(MCLBYTES));
            struct mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
            if (n > size_t(MHLEN))
                MCLGET(m, M_DONTWAIT);
            memcpy(mtod(m, char*), data.data() + at, n);
            m->m_len = m->m_pkthdr.len = int(n);
            sbappend(sb, m);
        }
    }
    // Runs the stack clock for n ticks.
    void stepTicks(int n) {
        for (int i = 0; i < n; i++) {
            clockTick();
            runSignals();
        }
    }

    iftest::FakePort* port = nullptr;
    std::vector<struct socket*> sockets;
};

// Option bytes by name.
inline std::vector<u_char> mssOption(int mss) { return {2, 4, u_char(mss >> 8), u_char(mss)}; }
inline const std::vector<u_char> scaleOption0 = {1, 3, 3, 0};
inline bool hasTimestamp(const Segment& s) {
    const auto& o = s.options;
    for (size_t i = 0; i + 3 < o.size(); i++)
        if (o[i] == 1 && o[i + 1] == 1 && o[i + 2] == 8 && o[i + 3] == 10)
            return true;
    return false;
}
}  // namespace tcptest
