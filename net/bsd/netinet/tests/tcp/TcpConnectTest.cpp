// The user requests that bind, listen, connect, accept and send, through the
// socket layer where it has a call for them, with the peer's segments
// scripted into input: both handshakes, the listen queue, out-of-band data
// over the limit and shutdowns of sockets without a connection.
#include <gtest/gtest.h>
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/tests/tcp/TcpInputHelpers.h"

using namespace tcptest;

namespace {
class TcpConnectTest : public TcpInputTest {
protected:
    // A socket as a user opens it (the descriptor holds it).
    struct socket* opened() {
        struct socket* s = nullptr;
        EXPECT_EQ(socreate(AF_INET, &s, SOCK_STREAM, 0, sysp), 0);
        EXPECT_NE(sototcpcb(s), nullptr);
        sockets.push_back(s);
        return s;
    }
    // Closes a socket opened by the test as its user would.
    void close(struct socket* s) {
        sockets.erase(std::find(sockets.begin(), sockets.end(), s));
        EXPECT_EQ(soclose(s), 0);
    }
    struct socket* listener(int backlog) {
        struct socket* s = opened();
        struct sockaddr_in sin = in_sockaddr(0, htons(1024));
        EXPECT_EQ(sobind(s, sa(sin), sysp), 0);
        EXPECT_EQ(solisten(s, backlog, sysp), 0);
        EXPECT_EQ(sototcpcb(s)->t_state, TCPS_LISTEN);
        return s;
    }
    static struct sockaddr* sa(struct sockaddr_in& sin) { return reinterpret_cast<struct sockaddr*>(&sin); }
    static struct mbuf* data(const std::string& bytes) {
        struct mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
        memcpy(mtod(m, char*), bytes.data(), bytes.size());
        m->m_len = m->m_pkthdr.len = int(bytes.size());
        return m;
    }
    struct inpcb* lookup(u_short sport) {
        return in_pcblookup_hash(&tcbinfo, peer, htons(sport), local, htons(1024), 0, nullptr);
    }
};

// A SYN on a listening socket makes a connection in SYN received that
// answers SYN|ACK; the peer's ACK completes it and accept names the peer.
// Closing the listener aborts the queued connection with a RST.
TEST_F(TcpConnectTest, PassiveOpen) {
    struct socket* head = listener(5);
    deliver(seg(700, 0, TH_SYN, {}, mssOption(1460)));
    ASSERT_EQ(segments.size(), 1u);
    const Segment s = segments[0];
    EXPECT_EQ(s.th.th_flags, TH_SYN | TH_ACK);
    EXPECT_EQ(s.ack(), 701u);
    EXPECT_TRUE(s.checksumOk);
    EXPECT_EQ(s.ip.ip_src, local);
    EXPECT_FALSE(hasTimestamp(s)) << "the SYN had none";
    struct socket* child = TAILQ_FIRST(&head->so_incomp);
    ASSERT_NE(child, nullptr);
    struct tcpcb* tp = sototcpcb(child);
    EXPECT_EQ(tp->t_state, TCPS_SYN_RECEIVED);
    EXPECT_EQ(tp->t_maxseg, 1460u);

    deliver(seg(701, s.seq() + 1, TH_ACK, "hi"));
    EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
    ASSERT_EQ(TAILQ_FIRST(&head->so_comp), child);
    EXPECT_EQ(received(tp), "hi");
    struct sockaddr* nam = nullptr;
    ASSERT_EQ(tcp_usr_accept(child, &nam), 0);
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(nam);
    EXPECT_EQ(sin->sin_addr, peer);
    EXPECT_EQ(ntohs(sin->sin_port), 7);
    free(nam, M_TEMP);
    ASSERT_EQ(tcp_usr_sockaddr(child, &nam), 0);
    EXPECT_EQ(reinterpret_cast<const struct sockaddr_in*>(nam)->sin_addr, local);
    EXPECT_EQ(ntohs(reinterpret_cast<const struct sockaddr_in*>(nam)->sin_port), 1024);
    free(nam, M_TEMP);
    EXPECT_EQ(tcpstat.tcps_accepts, 1u);
    EXPECT_EQ(tcpstat.tcps_connects, 1u);

    segments.clear();
    close(head);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags, TH_RST | TH_ACK);
    EXPECT_EQ(lookup(7), nullptr);
}

// With the listen queue full a new SYN evicts an incomplete connection,
// which is dropped with 60: having received a SYN, it sends the peer a RST
// before the new SYN gets its SYN|ACK.
TEST_F(TcpConnectTest, FullListenQueueEvictsAnIncompleteConnection) {
    struct socket* head = listener(1);  // refuses a third: a queue above 3/2 of 1
    for (u_short sport : {7, 8, 9}) {
        Incoming syn = seg(700, 0, TH_SYN);
        syn.sport = sport;
        deliver(syn);
    }
    EXPECT_EQ(tcpstat.tcps_listendrop, 1u);
    EXPECT_EQ(head->so_qlen, 2);
    ASSERT_NE(lookup(9), nullptr) << "the newest SYN has its connection";
    u_short evicted = lookup(7) ? 8 : 7;
    EXPECT_EQ(lookup(evicted), nullptr);
    ASSERT_EQ(segments.size(), 4u);
    int flags[] = {TH_SYN | TH_ACK, TH_SYN | TH_ACK, TH_RST | TH_ACK, TH_SYN | TH_ACK};
    u_short dports[] = {7, 8, evicted, 9};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(segments[i].th.th_flags, flags[i]) << i;
        EXPECT_EQ(ntohs(segments[i].th.th_dport), dports[i]) << i;
    }
    // The peer has offered no window yet (a SYN carries none that counts),
    // so the RST goes out at the oldest unacknowledged byte: the SYN's.
    EXPECT_EQ(segments[2].seq(), segments[evicted - 7].seq());
    EXPECT_EQ(segments[2].ack(), 701u);
    close(head);
}

// A connect request sends the SYN from an ephemeral port; the SYN|ACK
// establishes the connection and data then flows; a connect to a multicast
// address, or a second connect, is refused.
TEST_F(TcpConnectTest, ConnectRequestAndSend) {
    struct socket* s = opened();
    struct tcpcb* tp = sototcpcb(s);
    struct sockaddr_in group = in_sockaddr(inettest::ip4(224, 0, 0, 9), htons(7));
    EXPECT_EQ(soconnect(s, sa(group), sysp), osErrFamilyNotSupported);
    EXPECT_EQ(sobind(s, sa(group), sysp), osErrFamilyNotSupported);
    struct sockaddr_in to = in_sockaddr(peer, htons(7));
    ASSERT_EQ(soconnect(s, sa(to), sysp), 0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags, TH_SYN);
    EXPECT_EQ(tp->t_state, TCPS_SYN_SENT);
    EXPECT_NE(s->so_state & SS_ISCONNECTING, 0);
    EXPECT_EQ(tp->t_inpcb->inp_laddr, local);
    EXPECT_NE(tp->t_inpcb->inp_lport, 0);
    EXPECT_EQ(tp->request_r_scale, 0) << "65535 covers 16384";
    EXPECT_EQ(tcpstat.tcps_connattempt, 1u);
    EXPECT_EQ(soconnect(s, sa(to), sysp), osErrAlreadyConnected);

    Incoming synack = seg(9000, segments[0].seq() + 1, TH_SYN | TH_ACK, {}, mssOption(1460));
    synack.dport = ntohs(tp->t_inpcb->inp_lport);
    deliver(synack);
    EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
    EXPECT_NE(s->so_state & SS_ISCONNECTED, 0);
    struct sockaddr* nam = nullptr;
    ASSERT_EQ(tcp_usr_peeraddr(s, &nam), 0);
    EXPECT_EQ(reinterpret_cast<const struct sockaddr_in*>(nam)->sin_addr, peer);
    free(nam, M_TEMP);
    segments.clear();

    ASSERT_EQ(tcp_usr_send(s, 0, data("ping"), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].data, "ping");
    EXPECT_EQ(segments[0].ack(), 9001u);
    EXPECT_EQ(tcp_usr_send(s, 0, data("x"), nullptr, data("control"), nullptr), osErrInvalid);
    close(s);
}

// A shutdown right after the connect sends nothing more: the SYN and its
// retransmission carry no FIN; the FIN follows the ACK of the peer's SYN|ACK.
TEST_F(TcpConnectTest, ShutdownWhileConnectingHoldsTheFinUntilEstablished) {
    struct socket* s = opened();
    struct tcpcb* tp = sototcpcb(s);
    struct sockaddr_in to = in_sockaddr(peer, htons(7));
    ASSERT_EQ(soconnect(s, sa(to), sysp), 0);
    EXPECT_EQ(soshutdown(s, 1), 0);
    EXPECT_EQ(tp->t_state, TCPS_SYN_SENT);
    EXPECT_NE(tp->t_flags & TF_NEEDFIN, 0u);
    stepTicks(3 * hz20);
    ASSERT_EQ(segments.size(), 2u) << "the SYN and its retransmission, nothing for the shutdown";
    for (const Segment& syn : segments)
        EXPECT_EQ(syn.th.th_flags, TH_SYN);
    uint32_t iss = segments[0].seq();
    segments.clear();

    Incoming synack = seg(9000, iss + 1, TH_SYN | TH_ACK, {}, mssOption(1460));
    synack.dport = ntohs(tp->t_inpcb->inp_lport);
    deliver(synack);
    EXPECT_EQ(tp->t_state, TCPS_FIN_WAIT_1);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags, TH_FIN | TH_ACK);
    EXPECT_EQ(segments[0].seq(), iss + 1);
    EXPECT_EQ(segments[0].ack(), 9001u);
    close(s);
}

// A connect to the four-tuple of an existing connection (here one in time
// wait) answers 49 and leaves the socket unconnected.
TEST_F(TcpConnectTest, ConnectToATakenFourTupleIsRefused) {
    hashed(TCPS_TIME_WAIT);
    struct socket* s = opened();
    s->so_options |= SO_REUSEADDR;
    struct sockaddr_in self = in_sockaddr(local, htons(1024)), to = in_sockaddr(peer, htons(7));
    ASSERT_EQ(sobind(s, sa(self), sysp), 0);
    EXPECT_EQ(soconnect(s, sa(to), sysp), osErrAddressInUse);
    EXPECT_EQ(sototcpcb(s)->t_state, TCPS_CLOSED);
    EXPECT_EQ(sotoinpcb(s)->inp_faddr, INADDR_ANY);
    EXPECT_TRUE(segments.empty());
    close(s);
}

// Data sent with an address on an unconnected socket connects first: the
// SYN goes out, the send window is 4096 and the end-of-data flag closes the
// sending side (FIN pending).
TEST_F(TcpConnectTest, SendWithAddressConnects) {
    struct socket* s = opened();
    struct tcpcb* tp = sototcpcb(s);
    struct sockaddr_in to = in_sockaddr(peer, htons(7));
    ASSERT_EQ(tcp_usr_send(s, PRUS_EOF, data("hello"), sa(to), nullptr, nullptr), 0);
    EXPECT_EQ(tp->t_state, TCPS_SYN_SENT);
    EXPECT_EQ(tp->snd_wnd, 4096u);
    EXPECT_NE(tp->t_flags & TF_NEEDFIN, 0u);
    EXPECT_NE(s->so_state & SS_CANTSENDMORE, 0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags, TH_SYN) << "the FIN waits for the handshake";
    close(s);
}

// Out-of-band data is refused with 56 once the send buffer is more than
// 512 bytes over its limit; sent with an address on a closed socket it
// connects first, so the SYN leaves and the byte waits for the handshake.
TEST_F(TcpConnectTest, OutOfBandSend) {
    struct Case {
        int over;
        int error;
    } cases[] = {{600, osErrNoBufferSpace}, {500, 0}};
    for (const Case& c : cases) {
        struct tcpcb* tp = hashed(TCPS_ESTABLISHED);
        struct socket* s = so(tp);
        s->so_snd.sb_hiwat = 1024;
        fill(&s->so_snd, std::string(1024 + c.over, 'x'));
        u_long queued = s->so_snd.sb_cc;
        EXPECT_EQ(tcp_usr_send(s, PRUS_OOB, data("!"), nullptr, nullptr, nullptr), c.error) << c.over;
        EXPECT_EQ(s->so_snd.sb_cc, queued + (c.error ? 0 : 1)) << c.over;
    }

    struct socket* fresh = opened();
    struct sockaddr_in to = in_sockaddr(peer, htons(7));
    segments.clear();
    EXPECT_EQ(tcp_usr_send(fresh, PRUS_OOB, data("!"), sa(to), nullptr, nullptr), 0);
    EXPECT_EQ(sototcpcb(fresh)->t_state, TCPS_SYN_SENT);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags & (TH_SYN | TH_ACK), TH_SYN);
    EXPECT_TRUE(segments[0].data.empty());
    EXPECT_EQ(sototcpcb(fresh)->snd_up, sototcpcb(fresh)->snd_una + 1);
    close(fresh);
}

// A shutdown of an unconnected and of a listening socket answers 0 and
// leaves the socket without a control block; closing it still works.
TEST_F(TcpConnectTest, ShutdownWithoutAConnection) {
    struct socket* unconnected = opened();
    struct socket* listening = listener(5);
    for (struct socket* s : {unconnected, listening}) {
        EXPECT_EQ(soshutdown(s, 1), 0);
        EXPECT_EQ(s->so_pcb, nullptr);
        EXPECT_EQ(soshutdown(s, 2), osErrInvalid) << "no block any more";
        close(s);
    }
    EXPECT_TRUE(segments.empty());
    EXPECT_EQ(tcpstat.tcps_closed, 2u);
}

// ICMP's control input reaches the connections it names: quench shrinks the
// congestion window, a refused port becomes the soft error, a redirect
// releases the cached route; the error map's empty entries and commands
// above 20 do nothing.
TEST_F(TcpConnectTest, ControlInput) {
    struct tcpcb* tp = hashed(TCPS_ESTABLISHED);
    struct tcpcb* other = connection(TCPS_ESTABLISHED, farPeer);
    // The segment ICMP quotes: ours, from local:1024 to peer:7.
    struct {
        struct ip ip;
        struct tcphdr th;
    } quoted = {};
    quoted.ip.ip_vhl = IP_VHL_BORING;
    quoted.ip.ip_src = local;
    quoted.ip.ip_dst = peer;
    quoted.th.th_sport = htons(1024);
    quoted.th.th_dport = htons(7);
    struct sockaddr_in dst = in_sockaddr(peer);
    tp->snd_cwnd = other->snd_cwnd = 8 * 1448;

    tcp_ctlinput(PRC_QUENCH, sa(dst), &quoted.ip);
    EXPECT_EQ(tp->snd_cwnd, tp->t_maxseg);
    EXPECT_EQ(other->snd_cwnd, 8u * 1448) << "another host";

    struct Case {
        int cmd;
        int softError;
    } cases[] = {
        {11, osErrConnectionRefused},  // port unreachable
        {9, 0},                        // host unreachable: ignored when established
        {1, 0},                        // no entry in the error map
        {21, 0},                       // beyond the commands
    };
    for (const Case& c : cases) {
        tp->t_softerror = 0;
        tcp_ctlinput(c.cmd, sa(dst), &quoted.ip);
        EXPECT_EQ(tp->t_softerror, c.softError) << c.cmd;
    }
    quoted.th.th_sport = htons(1025);
    tcp_ctlinput(11, sa(dst), &quoted.ip);
    EXPECT_EQ(tp->t_softerror, 0) << "another local port";

    EXPECT_NE(tcp_rtlookup(tp->t_inpcb), nullptr);
    tcp_ctlinput(PRC_REDIRECT_NET + 1, sa(dst), nullptr);
    EXPECT_EQ(tp->t_inpcb->inp_route.ro_rt, nullptr);
}
}  // namespace
