// TCP segment arrival: checks, the connection lookup, new connections on a
// listening socket, header prediction, the handshake, trimming to the window,
// resets, acknowledgements with fast retransmit, window updates, urgent data,
// data and FIN, and the answers to segments that have no connection.
#include <limits.h>
#include <string.h>
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/bsd_random.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// The age after which a peer's most recent timestamp is forgotten.
constexpr long pawsIdleSeconds = 24L * 24 * 60 * 60;

bool multicastAddress(uint32_t a) { return (ntohl(a) & 0xf0000000u) == 0xe0000000u; }
// Compares modulo 2^32, so it survives a clock wrap: 0xfffffff0 against 0x10 differs by -32 as a
// signed value and counts as earlier.
bool timestampBefore(u_long a, u_long b) { return int32_t(a - b) < 0; }
bool delayAck(const struct tcpcb*) { return tcp_delack_enabled != 0; }
void startDelayedAck(struct tcpcb* tp) {
    callout_reset(tp->tt_delack, tcp_timing.delacktime, tcp_timer_delack, tp);
}

// What a step tells its caller. Go continues with the next step; the other values end processing,
// and finish then frees the chain, sends the answer or aborts the new socket.
enum Verdict { Go, Drop, DropAfterAck, DropWithReset, Done };

// The segment being processed and what the steps learn about it.
struct Arrival {
    // Owned by the arrival. A step that hands the chain on sets this to null, so that finish does
    // not free it again.
    struct mbuf* m;
    struct ip* ip;
    struct tcphdr* th;
    // Also grows in trim, where duplicate bytes at the front are counted as header and later cut
    // off together with it.
    int hdrlen;  // IP and TCP headers in front of the data
    int tlen;    // data bytes
    // A working copy of the header's flags: steps clear SYN, FIN or URG here once that part is
    // dealt with or cut away.
    int thflags;
    // The offered window in bytes, with the peer's scale already applied except on a SYN.
    u_long tiwin;
    struct tcpopt to;
    u_char* optp;
    int optlen;
    // Takes the result of tcp_close or tcp_drop when a step ends the connection; an earlier local
    // copy must not be used after that.
    struct tcpcb* tp;
    struct socket* so;
    bool dropsocket;  // a socket made for this SYN, aborted on a drop
    bool needoutput;
    bool reuse;   // a time-wait connection gave way to this SYN
    tcp_seq iss;  // and the new connection's initial sequence
};

// The longest round trip a sample may give: the smoothed estimate keeps it
// scaled up by 2^TCP_RTT_SHIFT in an int.
constexpr u_long longestRtt = INT_MAX >> (TCP_RTT_SHIFT + 1);

// An echoed timestamp is the peer's word: one from the future, or older
// than any round trip, gives no sample, and the timed segment (if any) does.
bool echoGivesSample(const Arrival& a) {
    return (a.to.to_flags & TOF_TS) && !timestampBefore(ticks, a.to.to_tsecr) && ticks - a.to.to_tsecr < longestRtt;
}

// The timestamp echo is preferred; without a usable one the single timed segment counts, once the
// ACK passes its sequence. The added 1 makes an echo within the same tick a sample of 1 instead of
// 0.
void rttSample(struct tcpcb* tp, const Arrival& a) {
    if (echoGivesSample(a))
        tcp_xmit_timer(tp, int(ticks - a.to.to_tsecr + 1));
    else if (tp->t_rtttime && SEQ_GT(a.th->th_ack, tp->t_rtseq))
        tcp_xmit_timer(tp, int(ticks - tp->t_rtttime));
}

void restoreAfterBadRetransmit(struct tcpcb* tp) {
    // An ACK this soon after a single timeout shows that the original segment arrived after all.
    // The congestion state from before the timeout returns, and snd_nxt moves to snd_max so that
    // data already sent is not sent again.
    if (tp->t_rxtshift == 1 && long(ticks) < long(tp->t_badrxtwin)) {
        tp->snd_cwnd = tp->snd_cwnd_prev;
        tp->snd_ssthresh = tp->snd_ssthresh_prev;
        tp->snd_nxt = tp->snd_max;
        tp->t_badrxtwin = 0;
    }
}

void rememberTimestamp(struct tcpcb* tp, const Arrival& a) {
    // Only a segment starting at or before the last ACK sent may set the timestamp. With
    // last_ack_sent at 1000, one starting at 2000 lies behind a gap and is ignored.
    if ((a.to.to_flags & TOF_TS) && SEQ_LEQ(a.th->th_seq, tp->last_ack_sent)) {
        tp->ts_recent_age = ticks;
        tp->ts_recent = a.to.to_tsval;
    }
}

// Appends in-order data to the receive buffer and advances the sequence.
void appendData(struct tcpcb* tp, Arrival& a) {
    // The caller must have checked that the segment starts at rcv_nxt and that its data fits. The
    // sequence advances even when the reader has shut down, so the peer's data is acknowledged
    // though it is thrown away.
    tp->rcv_nxt += a.tlen;
    tcpstat.tcps_rcvpack++;
    tcpstat.tcps_rcvbyte += a.tlen;
    if (a.so->so_state & SS_CANTRCVMORE) {
        m_freem(a.m);
    } else {
        m_adj(a.m, a.hdrlen);
        sbappend(&a.so->so_rcv, a.m);
    }
    a.m = nullptr;
    sorwakeup(a.so);
}

// Step 8: the two common cases of an established connection.
Verdict headerPrediction(Arrival& a) {
    struct tcpcb* tp = a.tp;
    struct tcphdr* th = a.th;
    // The conditions leave only a plain ACK segment that is next in order, does not change the
    // window and finds nothing being retransmitted. Anything else returns Go with the connection
    // untouched.
    if (!(tp->t_state == TCPS_ESTABLISHED && (a.thflags & (TH_SYN | TH_FIN | TH_RST | TH_URG | TH_ACK)) == TH_ACK &&
          !(tp->t_flags & (TF_NEEDSYN | TF_NEEDFIN)) &&
          (!(a.to.to_flags & TOF_TS) || !timestampBefore(a.to.to_tsval, tp->ts_recent)) &&
          th->th_seq == tp->rcv_nxt && a.tiwin && a.tiwin == tp->snd_wnd && tp->snd_nxt == tp->snd_max))
        return Go;
    rememberTimestamp(tp, a);
    if (a.tlen == 0) {
        // The fast path drops only buffered data: an ACK that also covers the
        // SYN (an ACK of the ISS ended the handshake) takes the slow path.
        if (SEQ_GT(th->th_ack, tp->snd_una) && SEQ_LEQ(th->th_ack, tp->snd_max) && tp->snd_cwnd >= tp->snd_wnd &&
            tp->t_dupacks < tcprexmtthresh && th->th_ack - tp->snd_una <= a.so->so_snd.sb_cc) {
            tcpstat.tcps_predack++;
            restoreAfterBadRetransmit(tp);
            rttSample(tp, a);
            // This branch does not change snd_cwnd by the ACK: its condition requires the
            // congestion window to be at least the send window, so the peer's window is the limit.
            int acked = int(th->th_ack - tp->snd_una);
            tcpstat.tcps_rcvackpack++;
            tcpstat.tcps_rcvackbyte += acked;
            sbdrop(&a.so->so_snd, acked);
            tp->snd_una = th->th_ack;
            m_freem(a.m);
            a.m = nullptr;
            // With nothing outstanding the retransmit timer has no work; otherwise it restarts for
            // the remaining data, unless the persist timer is running in its place.
            if (tp->snd_una == tp->snd_max)
                callout_stop(tp->tt_rexmt);
            else if (!callout_active(tp->tt_persist))
                callout_reset(tp->tt_rexmt, tp->t_rxtcur, tcp_timer_rexmt, tp);
            sowwakeup(a.so);
            if (a.so->so_snd.sb_cc)
                tcp_output(tp);
            return Done;
        }
    } else if (th->th_ack == tp->snd_una && (LIST_FIRST(&tp->t_segq) == nullptr) && long(a.tlen) <= long(sbspace(&a.so->so_rcv))) {
        // Reached only when the ACK brings nothing new, no segment waits for reassembly and the
        // data fits the buffer, so it can be appended directly.
        tcpstat.tcps_preddat++;
        appendData(tp, a);
        if (delayAck(tp)) {
            startDelayedAck(tp);
        } else {
            tp->t_flags |= TF_ACKNOW;
            tcp_output(tp);
        }
        return Done;
    }
    return Go;
}

// Cuts data beyond the receive window off the end of the segment.
void trimToWindow(Arrival& a, u_long window) {
    if (u_long(a.tlen) <= window)
        return;
    // With 1000 bytes and a window of 600, the last 400 go. A FIN follows the last byte, so it is
    // cut off too and must be sent again.
    int todrop = a.tlen - int(window);
    m_adj(a.m, -todrop);
    a.tlen = int(window);
    a.thflags &= ~TH_FIN;
    tcpstat.tcps_rcvpackafterwin++;
    tcpstat.tcps_rcvbyteafterwin += todrop;
}

// After the SYN: the window edges and urgent point start at the SYN.
void afterSyn(Arrival& a) {
    // The SYN takes one sequence number, so the data starts one later.
    a.th->th_seq++;
    trimToWindow(a, a.tp->rcv_wnd);
    // One below the segment's sequence makes windowUpdate see this segment as newer and take its
    // window.
    a.tp->snd_wl1 = a.th->th_seq - 1;
    a.tp->rcv_up = a.th->th_seq;
}

void initSequences(struct tcpcb* tp, tcp_seq iss, tcp_seq irs) {
    tp->iss = iss;
    // All send marks start at iss because the SYN itself has not been sent yet. On the receive
    // side the peer's SYN is already counted, hence irs + 1.
    tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = iss;
    tp->irs = irs;
    tp->rcv_adv = tp->rcv_nxt = irs + 1;
}

void applyWindowScales(struct tcpcb* tp) {
    // Scaling applies only if both ends offered it; with one flag missing the shifts stay as they
    // are.
    if ((tp->t_flags & (TF_RCVD_SCALE | TF_REQ_SCALE)) == (TF_RCVD_SCALE | TF_REQ_SCALE)) {
        tp->snd_scale = tp->requested_s_scale;
        tp->rcv_scale = tp->request_r_scale;
    }
}

// Established, or FIN wait 1 when the user closed before the handshake ended.
void establish(struct tcpcb* tp) {
    tp->t_starttime = ticks;
    if (tp->t_flags & TF_NEEDFIN) {
        tp->t_state = TCPS_FIN_WAIT_1;
        tp->t_flags &= ~TF_NEEDFIN;
    } else {
        tp->t_state = TCPS_ESTABLISHED;
        callout_reset(tp->tt_keep, tcp_timing.keepidle, tcp_timer_keep, tp);
    }
}

void enterTimeWait(struct tcpcb* tp) {
    tp->t_state = TCPS_TIME_WAIT;
    // The cancel comes first, because it would otherwise also stop the 2MSL timer started on the
    // next line.
    tcp_canceltimers(tp);
    callout_reset(tp->tt_2msl, 2 * tcp_timing.msl, tcp_timer_2msl, tp);
    soisdisconnected(tp->t_inpcb->inp_socket);
}

// Step 6: a SYN on a listening socket gets a socket of its own.
Verdict acceptSyn(Arrival& a) {
    // A listener goes on only with a plain SYN. An ACK belongs to no connection here and is
    // answered with a reset; the rest is dropped silently.
    if ((a.thflags & (TH_RST | TH_ACK | TH_SYN)) != TH_SYN) {
        if (a.thflags & TH_ACK) {
            tcpstat.tcps_badsyn++;
            return DropWithReset;
        }
        return Drop;
    }
    struct socket* so2 = sonewconn(a.so, 0);
    if (so2 == nullptr) {
        tcpstat.tcps_listendrop++;
        // When the queue is full, one old pending connection is given up and the creation is tried
        // once more; a second failure drops the SYN.
        struct socket* oldest = sodropablereq(a.so);
        if (oldest) {
            if (tcp_lq_overflow)
                sototcpcb(oldest)->t_flags |= TF_LQ_OVERFLOW;
            tcp_drop(sototcpcb(oldest), osErrTimedOut);
            so2 = sonewconn(a.so, 0);
        }
        if (so2 == nullptr)
            return Drop;
    }
    // The listener is kept for its flags, since a.so and a.tp move to the new socket. From here
    // until listenSyn succeeds, dropsocket makes a drop abort the new socket and not the listener.
    struct tcpcb* listener = a.tp;
    a.so = so2;
    a.dropsocket = true;
    struct inpcb* inp = sotoinpcb(so2);
    inp->inp_laddr = a.ip->ip_dst;
    inp->inp_lport = a.th->th_dport;
    if (in_pcbinshash(inp) != 0) {
        // The block did not enter the hash, so its address and port are cleared before the socket
        // is aborted.
        inp->inp_laddr = 0;
        inp->inp_lport = 0;
        return Drop;
    }
    inp->inp_options = ip_srcroute();
    a.tp = intotcpcb(inp);
    a.tp->t_state = TCPS_LISTEN;
    a.tp->t_flags |= listener->t_flags & (TF_NOPUSH | TF_NOOPT);
    // Finds the smallest shift whose largest window covers the receive buffer. For 262144 bytes a
    // shift of 2 reaches only 262140, so 3 is chosen; 14 is the limit.
    while (a.tp->request_r_scale < TCP_MAX_WINSHIFT &&
           (u_long(TCP_MAXWIN) << a.tp->request_r_scale) < so2->so_rcv.sb_hiwat)
        a.tp->request_r_scale++;
    return Go;
}

// Step 10: the SYN of a new connection.
Verdict listenSyn(Arrival& a) {
    struct tcpcb* tp = a.tp;
    struct inpcb* inp = tp->t_inpcb;
    if (a.thflags & TH_RST)
        return Drop;
    if (a.thflags & TH_ACK)
        return DropWithReset;
    if (!(a.thflags & TH_SYN))
        return Drop;
    // Same address and port at both ends: the connection would be with itself.
    if (a.th->th_dport == a.th->th_sport && a.ip->ip_dst == a.ip->ip_src)
        return Drop;
    // A connection has exactly one peer, so broadcast and multicast are refused at the link level
    // and in both IP addresses.
    if ((a.m->m_flags & (M_BCAST | M_MCAST)) || multicastAddress(a.ip->ip_dst) || multicastAddress(a.ip->ip_src) ||
        a.ip->ip_src == htonl(INADDR_BROADCAST))
        return Drop;
    struct sockaddr_in sin = in_sockaddr(a.ip->ip_src, a.th->th_sport);
    // Kept so that the local address can be put back if the connect fails.
    uint32_t laddr = inp->inp_laddr;
    if (inp->inp_laddr == 0)
        inp->inp_laddr = a.ip->ip_dst;
    if (in_pcbconnect(inp, reinterpret_cast<struct sockaddr*>(&sin), nullptr) != 0) {
        inp->inp_laddr = laddr;
        return Drop;
    }
    tp->t_template = tcp_template(tp);
    if (tp->t_template == nullptr) {
        // tcp_drop has already disposed of the connection, so dropsocket is cleared to keep finish
        // from aborting the socket a second time.
        a.tp = tcp_drop(tp, osErrNoBufferSpace);
        a.dropsocket = false;
        return Drop;
    }
    tcp_dooptions(tp, a.optp, a.optlen, a.th, &a.to);
    // After a time-wait connection gave way, the sequence chosen in trim is used, because it lies
    // beyond what the old connection sent.
    tcp_seq iss = a.reuse ? a.iss : tcp_keyed_iss(inp);
    tcp_iss_step(4);
    initSequences(tp, iss, a.th->th_seq);
    tp->t_flags |= TF_ACKNOW;
    tp->t_state = TCPS_SYN_RECEIVED;
    callout_reset(tp->tt_keep, tcp_timing.keepinit, tcp_timer_keep, tp);
    // The connection now stands on its own, with the keep timer to end an unfinished handshake;
    // later drops must leave the socket alone.
    a.dropsocket = false;
    tcpstat.tcps_accepts++;
    afterSyn(a);
    return Go;
}

// Step 11: the answer to our SYN. Go continues at the ACK processing when
// the segment acknowledges, else at the window update.
Verdict synSent(Arrival& a) {
    struct tcpcb* tp = a.tp;
    struct tcphdr* th = a.th;
    // The ACK must cover our SYN and nothing unsent. With iss 1000 and snd_max 1001, only 1001 is
    // accepted.
    if ((a.thflags & TH_ACK) && (SEQ_LEQ(th->th_ack, tp->iss) || SEQ_GT(th->th_ack, tp->snd_max)))
        return DropWithReset;
    // A reset counts only with an ACK, which the test above has found to match our SYN; without
    // one it is ignored.
    if (a.thflags & TH_RST) {
        if (a.thflags & TH_ACK)
            a.tp = tcp_drop(tp, osErrConnectionRefused);
        return Drop;
    }
    if (!(a.thflags & TH_SYN))
        return Drop;
    // The window of a SYN is never scaled, so the raw field is used.
    tp->snd_wnd = th->th_win;
    tp->irs = th->th_seq;
    tp->rcv_adv = tp->rcv_nxt = tp->irs + 1;
    if (a.thflags & TH_ACK) {
        callout_stop(tp->tt_rexmt);
        tcpstat.tcps_connects++;
        soisconnected(a.so);
        applyWindowScales(tp);
        tp->rcv_adv += tp->rcv_wnd;
        // Counts our SYN as acknowledged here. With iss 1000 and an ACK of 1001, processAck then
        // finds 0 bytes acknowledged and does not mistake the SYN for buffered data.
        tp->snd_una++;
        if (delayAck(tp) && a.tlen != 0)
            startDelayedAck(tp);
        else
            tp->t_flags |= TF_ACKNOW;
        if (tp->t_flags & TF_NEEDFIN)
            a.thflags &= ~TH_SYN;
        establish(tp);
    } else {
        // Both ends sent a SYN at the same time: ours is still unacknowledged, so the handshake
        // goes on in SYN received.
        tp->t_flags |= TF_ACKNOW;
        callout_stop(tp->tt_rexmt);
        tp->t_state = TCPS_SYN_RECEIVED;
    }
    afterSyn(a);
    return Go;
}

// Step 12: what lies before the next expected byte or beyond the window.
Verdict trim(Arrival& a) {
    struct tcpcb* tp = a.tp;
    struct tcphdr* th = a.th;
    // A segment from before the peer's SYN cannot belong to this connection.
    if (tp->t_state == TCPS_SYN_RECEIVED && SEQ_LT(th->th_seq, tp->irs))
        return DropWithReset;
    // Counts what was already received. With rcv_nxt 1000, a segment of 300 bytes at 900 loses 100
    // and keeps 200, starting at 1000.
    int todrop = int(tp->rcv_nxt - th->th_seq);
    if (todrop > 0) {
        // The repeated SYN holds the first of the old sequence numbers, so it is removed before
        // data bytes are counted, and the urgent offset moves with it.
        if (a.thflags & TH_SYN) {
            a.thflags &= ~TH_SYN;
            th->th_seq++;
            if (th->th_urp > 1)
                th->th_urp--;
            else
                a.thflags &= ~TH_URG;
            todrop--;
        }
        // The whole segment is old. When todrop equals tlen, a FIN sits exactly at rcv_nxt and may
        // be new, so that case goes to the other branch and keeps it.
        if (todrop > a.tlen || (todrop == a.tlen && !(a.thflags & TH_FIN))) {
            a.thflags &= ~TH_FIN;
            tp->t_flags |= TF_ACKNOW;
            todrop = a.tlen;
            tcpstat.tcps_rcvduppack++;
            tcpstat.tcps_rcvdupbyte += todrop;
        } else {
            tcpstat.tcps_rcvpartduppack++;
            tcpstat.tcps_rcvpartdupbyte += todrop;
        }
        // The chain is not cut here; the dropped bytes count as header until dataAndFin removes
        // hdrlen bytes.
        a.hdrlen += todrop;
        th->th_seq += todrop;
        a.tlen -= todrop;
        if (th->th_urp > todrop) {
            th->th_urp = u_short(th->th_urp - todrop);
        } else {
            a.thflags &= ~TH_URG;
            th->th_urp = 0;
        }
    }
    // No process holds the socket any more, so new data can never be read; the peer is told by a
    // reset.
    if ((a.so->so_state & SS_NOFDREF) && tp->t_state > TCPS_CLOSE_WAIT && a.tlen) {
        a.tp = tcp_close(tp);
        tcpstat.tcps_rcvafterclose++;
        return DropWithReset;
    }
    // Bytes past the right edge: with rcv_nxt 1000 and a window of 500, a segment of 200 at 1400
    // is 100 too long.
    todrop = int((th->th_seq + a.tlen) - (tp->rcv_nxt + tp->rcv_wnd));
    if (todrop > 0) {
        tcpstat.tcps_rcvpackafterwin++;
        if (todrop >= a.tlen) {
            tcpstat.tcps_rcvbyteafterwin += a.tlen;
            // A SYN beyond everything received is a new connection on the same ports. The old one
            // is closed and its send sequence, plus an increment and a random part, starts the
            // next one.
            if ((a.thflags & TH_SYN) && tp->t_state == TCPS_TIME_WAIT && SEQ_GT(th->th_seq, tp->rcv_nxt)) {
                a.reuse = true;
                a.iss = tp->snd_nxt + TCP_ISSINCR + (arc4random() & 0x3ffff);
                a.tp = tcp_close(tp);
                return Done;  // looked up again as a new connection
            }
            // A probe of a closed window: its data is cut off, but the segment goes on so that its
            // ACK still counts and an answer is sent.
            if (tp->rcv_wnd == 0 && th->th_seq == tp->rcv_nxt) {
                tp->t_flags |= TF_ACKNOW;
                tcpstat.tcps_rcvwinprobe++;
            } else {
                return DropAfterAck;
            }
        } else {
            tcpstat.tcps_rcvbyteafterwin += todrop;
        }
        m_adj(a.m, -todrop);
        a.tlen -= todrop;
        a.thflags &= ~(TH_PUSH | TH_FIN);
    }
    return Go;
}

// Step 13: protection against wrapped sequence numbers.
Verdict paws(Arrival& a) {
    struct tcpcb* tp = a.tp;
    if ((a.to.to_flags & TOF_TS) && !(a.thflags & TH_RST) && tp->ts_recent &&
        timestampBefore(a.to.to_tsval, tp->ts_recent)) {
        // After 24 days without an update the stored value proves nothing: a clock of one tick per
        // millisecond passes half its 32-bit range in about 24.8 days, and newer stamps then look
        // older.
        if (long(ticks - tp->ts_recent_age) > pawsIdleSeconds * hz) {
            tp->ts_recent = 0;
        } else {
            tcpstat.tcps_rcvduppack++;
            tcpstat.tcps_rcvdupbyte += a.tlen;
            tcpstat.tcps_pawsdrop++;
            return DropAfterAck;
        }
    }
    rememberTimestamp(tp, a);
    return Go;
}

// Step 14: RST, and a SYN inside the window.
Verdict resetOrSyn(Arrival& a) {
    struct tcpcb* tp = a.tp;
    if (a.thflags & TH_RST) {
        // In these states the user still expects something from the connection, so the socket gets
        // an error; in the others it closes without one.
        switch (tp->t_state) {
        case TCPS_SYN_RECEIVED:
        case TCPS_ESTABLISHED:
        case TCPS_FIN_WAIT_1:
        case TCPS_FIN_WAIT_2:
        case TCPS_CLOSE_WAIT:
            a.so->so_error = tp->t_state == TCPS_SYN_RECEIVED ? osErrConnectionRefused : osErrConnectionReset;
            tp->t_state = TCPS_CLOSED;
            tcpstat.tcps_drops++;
            a.tp = tcp_close(tp);
            break;
        default:
            a.tp = tcp_close(tp);
            break;
        }
        return Drop;
    }
    // trim has cleared a repeated SYN, so one still set here is new and means the peer has started
    // over.
    if (a.thflags & TH_SYN) {
        a.tp = tcp_drop(tp, osErrConnectionReset);
        return DropWithReset;
    }
    return Go;
}

// Three duplicate ACKs resend the missing segment and open the window by
// the segments that have left the network.
Verdict duplicateAck(Arrival& a) {
    struct tcpcb* tp = a.tp;
    tcpstat.tcps_rcvdupack++;
    // A duplicate points to a loss only while data is outstanding, shown by the running retransmit
    // timer, and only if it repeats the current snd_una.
    if (!callout_active(tp->tt_rexmt) || a.th->th_ack != tp->snd_una) {
        tp->t_dupacks = 0;
        return Go;
    }
    if (++tp->t_dupacks == tcprexmtthresh) {
        tcp_seq onxt = tp->snd_nxt;
        // Half the usable window in whole segments, at least two. With 1460-byte segments, a
        // congestion window of 11680 and a larger send window, this gives 4 and a threshold of
        // 5840.
        u_int win = u_int(min(tp->snd_wnd, tp->snd_cwnd) / 2 / tp->t_maxseg);
        if (win < 2)
            win = 2;
        tp->snd_ssthresh = win * tp->t_maxseg;
        callout_stop(tp->tt_rexmt);
        tp->t_rtttime = 0;
        // Output restarts at the missing byte with a window of one segment, so that only the lost
        // segment is sent again.
        tp->snd_nxt = a.th->th_ack;
        tp->snd_cwnd = tp->t_maxseg;
        tcp_output(tp);
        // Each duplicate means one segment has left the network: at the third, 5840 + 3 * 1460
        // gives 10220. snd_nxt then returns to where it was, so new data continues from there.
        tp->snd_cwnd = tp->snd_ssthresh + tp->t_maxseg * tp->t_dupacks;
        if (SEQ_GT(onxt, tp->snd_nxt))
            tp->snd_nxt = onxt;
        return Drop;
    }
    if (tp->t_dupacks > tcprexmtthresh) {
        // Every further duplicate makes room for one more segment.
        tp->snd_cwnd += tp->t_maxseg;
        tcp_output(tp);
        return Drop;
    }
    return Drop;
}

// Step 15: the acknowledgement. Go continues at the window update.
Verdict processAck(Arrival& a, bool duplicateCheck) {
    struct tcpcb* tp = a.tp;
    struct tcphdr* th = a.th;
    struct socket* so = a.so;
    if (duplicateCheck) {
        if (SEQ_LEQ(th->th_ack, tp->snd_una)) {
            if (a.tlen == 0 && a.tiwin == tp->snd_wnd)
                return duplicateAck(a);
            tp->t_dupacks = 0;
            return Go;
        }
        // New data is acknowledged, so the growth added during fast retransmit is taken back to
        // the threshold.
        if (tp->t_dupacks >= tcprexmtthresh && tp->snd_cwnd > tp->snd_ssthresh)
            tp->snd_cwnd = tp->snd_ssthresh;
        tp->t_dupacks = 0;
        if (SEQ_GT(th->th_ack, tp->snd_max)) {
            tcpstat.tcps_rcvacktoomuch++;
            return DropAfterAck;
        }
    }
    int acked = int(th->th_ack - tp->snd_una);
    tcpstat.tcps_rcvackpack++;
    tcpstat.tcps_rcvackbyte += acked;
    restoreAfterBadRetransmit(tp);
    rttSample(tp, a);
    // With everything acknowledged the retransmit timer stops, and output is asked for in case
    // more data waits. Otherwise the timer restarts for what is left.
    if (th->th_ack == tp->snd_max) {
        callout_stop(tp->tt_rexmt);
        a.needoutput = true;
    } else if (!callout_active(tp->tt_persist)) {
        callout_reset(tp->tt_rexmt, tp->t_rxtcur, tcp_timer_rexmt, tp);
    }
    if (acked == 0)
        return Go;
    // Up to the threshold the window grows by a full segment per ACK, above it by about one
    // segment per window: 1460 * 1460 / 14600 is 146 bytes. The cap is the largest window the
    // scale can express.
    u_int cw = u_int(tp->snd_cwnd), incr = tp->t_maxseg;
    if (cw > tp->snd_ssthresh)
        incr = incr * incr / cw;
    tp->snd_cwnd = min(cw + incr, u_int(TCP_MAXWIN) << tp->snd_scale);
    bool ourfinisacked;
    // A FIN takes a sequence number but no buffer space. With 500 bytes buffered, an ACK of 501
    // covers the FIN too.
    if (u_long(acked) > so->so_snd.sb_cc) {
        tp->snd_wnd -= so->so_snd.sb_cc;
        sbdrop(&so->so_snd, int(so->so_snd.sb_cc));
        ourfinisacked = true;
    } else {
        sbdrop(&so->so_snd, acked);
        tp->snd_wnd -= acked;
        ourfinisacked = false;
    }
    sowwakeup(so);
    tp->snd_una = th->th_ack;
    // After a retransmit snd_nxt may lie behind the new snd_una; it is moved up so acknowledged
    // data is not sent again.
    if (SEQ_LT(tp->snd_nxt, tp->snd_una))
        tp->snd_nxt = tp->snd_una;
    switch (tp->t_state) {
    case TCPS_FIN_WAIT_1:
        if (ourfinisacked) {
            // The user no longer reads, so the wait for the peer's FIN is limited by a timer;
            // otherwise the connection could stay for ever.
            if (so->so_state & SS_CANTRCVMORE) {
                soisdisconnected(so);
                callout_reset(tp->tt_2msl, tcp_maxidle, tcp_timer_2msl, tp);
            }
            tp->t_state = TCPS_FIN_WAIT_2;
        }
        break;
    case TCPS_CLOSING:
        if (ourfinisacked)
            enterTimeWait(tp);
        break;
    case TCPS_LAST_ACK:
        if (ourfinisacked) {
            // Our FIN was the last thing outstanding; the connection is gone and nothing may use
            // tp after this.
            a.tp = tcp_close(tp);
            return Drop;
        }
        break;
    case TCPS_TIME_WAIT:
        // The peer is still sending, probably because it missed our last ACK, so the wait starts
        // again and the ACK is repeated.
        callout_reset(tp->tt_2msl, 2 * tcp_timing.msl, tcp_timer_2msl, tp);
        return DropAfterAck;
    }
    return Go;
}

// Step 15's start: without ACK, and the end of a passive open.
Verdict ackOrHandshake(Arrival& a) {
    struct tcpcb* tp = a.tp;
    if (!(a.thflags & TH_ACK)) {
        if (tp->t_state == TCPS_SYN_RECEIVED || (tp->t_flags & TF_NEEDSYN))
            return Go;
        return Drop;
    }
    if (tp->t_state == TCPS_SYN_RECEIVED) {
        // The ACK has to lie between snd_una and snd_max; anything else was not sent for this
        // handshake.
        if (SEQ_GT(tp->snd_una, a.th->th_ack) || SEQ_GT(a.th->th_ack, tp->snd_max))
            return DropWithReset;
        tcpstat.tcps_connects++;
        soisconnected(a.so);
        applyWindowScales(tp);
        establish(tp);
        // Data that came before the handshake ended may be queued; the call without a segment
        // delivers it. A segment with data or FIN reaches the queue later in dataAndFin.
        if (a.tlen == 0 && !(a.thflags & TH_FIN))
            tcp_reass(tp, nullptr, nullptr, nullptr);
        tp->snd_wl1 = a.th->th_seq - 1;
    }
    return processAck(a, true);
}

// Step 16: the send window follows the newest segment.
void windowUpdate(Arrival& a) {
    struct tcpcb* tp = a.tp;
    struct tcphdr* th = a.th;
    // The window is taken from a later sequence, from the same sequence with a later ACK, or from
    // the same pair if it is larger. An old segment arriving late therefore cannot bring back an
    // old window.
    if ((a.thflags & TH_ACK) &&
        (SEQ_LT(tp->snd_wl1, th->th_seq) ||
         (tp->snd_wl1 == th->th_seq && (SEQ_LT(tp->snd_wl2, th->th_ack) ||
                                        (tp->snd_wl2 == th->th_ack && a.tiwin > tp->snd_wnd))))) {
        if (a.tlen == 0 && tp->snd_wl2 == th->th_ack && a.tiwin > tp->snd_wnd)
            tcpstat.tcps_rcvwinupd++;
        tp->snd_wnd = a.tiwin;
        tp->snd_wl1 = th->th_seq;
        tp->snd_wl2 = th->th_ack;
        if (tp->snd_wnd > tp->max_sndwnd)
            tp->max_sndwnd = tp->snd_wnd;
        a.needoutput = true;
    }
}

// Step 17: the urgent pointer.
void urgent(Arrival& a) {
    struct tcpcb* tp = a.tp;
    struct tcphdr* th = a.th;
    struct socket* so = a.so;
    if ((a.thflags & TH_URG) && th->th_urp && !TCPS_HAVERCVDFIN(tp->t_state)) {
        // An urgent pointer reaching past the largest possible buffer is ignored, which keeps the
        // mark within what the buffer can hold.
        if (u_long(th->th_urp) + so->so_rcv.sb_cc > get_sb_max()) {
            th->th_urp = 0;
            a.thflags &= ~TH_URG;
            return;
        }
        if (SEQ_GT(th->th_seq + th->th_urp, tp->rcv_up)) {
            tp->rcv_up = th->th_seq + th->th_urp;
            // The mark is the position of the last urgent byte in the buffer: with 10 bytes
            // buffered, rcv_nxt 100 and rcv_up 105 it is 14. Zero means the reader is already
            // there.
            so->so_oobmark = so->so_rcv.sb_cc + (tp->rcv_up - tp->rcv_nxt) - 1;
            if (so->so_oobmark == 0)
                so->so_state |= SS_RCVATMARK;
            sohasoutofband(so);
            tp->t_oobflags &= ~(TCPOOB_HAVEDATA | TCPOOB_HADDATA);
        }
        // The byte is taken out only if it lies in this segment and the user did not ask for it
        // inline.
        if (th->th_urp <= u_long(a.tlen) && !(so->so_options & SO_OOBINLINE))
            tcp_pulloutofband(so, th, a.m, a.hdrlen);
    } else if (SEQ_GT(tp->rcv_nxt, tp->rcv_up)) {
        // Without urgent data the mark follows rcv_nxt, so that it does not fall so far behind
        // that sequence comparison wraps.
        tp->rcv_up = tp->rcv_nxt;
    }
}

// Step 18: data and FIN.
void dataAndFin(Arrival& a) {
    struct tcpcb* tp = a.tp;
    struct socket* so = a.so;
    if ((a.tlen || (a.thflags & TH_FIN)) && !TCPS_HAVERCVDFIN(tp->t_state)) {
        // In-order data with an empty queue goes straight to the buffer; a FIN in thflags stays
        // set and is handled below.
        if (a.th->th_seq == tp->rcv_nxt && (LIST_FIRST(&tp->t_segq) == nullptr) && tp->t_state == TCPS_ESTABLISHED) {
            if (delayAck(tp))
                startDelayedAck(tp);
            else
                tp->t_flags |= TF_ACKNOW;
            appendData(tp, a);
        } else {
            m_adj(a.m, a.hdrlen);
            // tcp_reass takes the chain, and the flags it returns replace the segment's, so the
            // FIN handling below follows its answer and not the header.
            a.thflags = tcp_reass(tp, a.th, &a.tlen, a.m);
            a.m = nullptr;
            tp->t_flags |= TF_ACKNOW;
        }
    } else {
        a.thflags &= ~TH_FIN;
    }
    if (!(a.thflags & TH_FIN))
        return;
    if (!TCPS_HAVERCVDFIN(tp->t_state)) {
        // The FIN ends the peer's data, so readers will see the end, and it takes one sequence
        // number, added to rcv_nxt below.
        socantrcvmore(so);
        if (tp->t_flags & TF_NEEDSYN && delayAck(tp))
            startDelayedAck(tp);
        else
            tp->t_flags |= TF_ACKNOW;
        tp->rcv_nxt++;
    }
    // The peer has closed. If we have not, the connection waits for our user; if our FIN is
    // unacknowledged, both are closing; if it was acknowledged, only time-wait is left.
    switch (tp->t_state) {
    case TCPS_SYN_RECEIVED:
        tp->t_starttime = ticks;
        [[fallthrough]];
    case TCPS_ESTABLISHED:
        tp->t_state = TCPS_CLOSE_WAIT;
        break;
    case TCPS_FIN_WAIT_1:
        tp->t_state = TCPS_CLOSING;
        break;
    case TCPS_FIN_WAIT_2:
        enterTimeWait(tp);
        break;
    case TCPS_TIME_WAIT:
        callout_reset(tp->tt_2msl, 2 * tcp_timing.msl, tcp_timer_2msl, tp);
        break;
    }
}

// Step 20: a reset in answer, unless the segment was a reset or not meant
// for one host.
void dropWithReset(Arrival& a) {
    struct mbuf* m = a.m;
    struct ip* ip = a.ip;
    // Answering a reset could make two hosts exchange resets without end, and answering a
    // broadcast or multicast would make many hosts reply at once.
    if ((a.thflags & TH_RST) || (m->m_flags & (M_BCAST | M_MCAST)) || multicastAddress(ip->ip_dst) ||
        multicastAddress(ip->ip_src) || in_broadcast(in_addr{ip->ip_src}, m->m_pkthdr.rcvif)) {
        m_freem(m);
    } else {
        struct tcphdr* th = a.th;
        // The reset takes the sequence the peer expects, its own ACK. Without an ACK it must
        // acknowledge the segment instead: a bare SYN at 5000 gives 5001.
        if (a.thflags & TH_ACK) {
            tcp_respond(a.tp, ip, th, m, 0, th->th_ack, TH_RST);
        } else {
            tcp_seq ack = th->th_seq + a.tlen + ((a.thflags & TH_SYN) ? 1 : 0);
            tcp_respond(a.tp, ip, th, m, ack, 0, TH_RST | TH_ACK);
        }
    }
    if (a.dropsocket)
        soabort(a.so);
}

void finish(Arrival& a, Verdict v) {
    switch (v) {
    case DropAfterAck:
        // A reset is never answered, not even with an ACK.
        if (a.thflags & TH_RST) {
            m_freem(a.m);
            break;
        }
        m_freem(a.m);
        a.tp->t_flags |= TF_ACKNOW;
        tcp_output(a.tp);
        return;
    case DropWithReset:
        dropWithReset(a);
        return;
    case Drop:
        m_freem(a.m);
        if (a.dropsocket)
            soabort(a.so);
        return;
    default:
        if (a.m)
            m_freem(a.m);
        return;
    }
}

// Steps 1 to 3: headers, checksum, data offset, options and host order.
bool checkSegment(Arrival& a, struct mbuf*& m, int iphlen) {
    tcpstat.tcps_rcvtotal++;
    // Options are removed so that the TCP header directly follows a 20-byte IP header, as struct
    // tcpiphdr lays it out.
    if (iphlen > int(sizeof(struct ip))) {
        ip_stripoptions(m, nullptr);
        iphlen = sizeof(struct ip);
    }
    if (m->m_len < int(sizeof(struct tcpiphdr)) && (m = m_pullup(m, sizeof(struct tcpiphdr))) == nullptr) {
        tcpstat.tcps_rcvshort++;
        return false;
    }
    struct ip* ip = mtod(m, struct ip*);
    struct tcphdr* th = reinterpret_cast<struct tcphdr*>(ip + 1);
    // At this point ip_len is in host order and counts only what follows the IP header, which is
    // why tlen below subtracts just the TCP header.
    int tcpLength = ip->ip_len;
    int verdict;
    if (!in_cksum_received(m, ip->ip_src, ip->ip_dst, tcpLength, IPPROTO_TCP, &verdict)) {
        // Used when no ready verdict is available. The sum covers the pseudo header and the
        // segment with its checksum field; an intact segment folds to 0xffff, which makes verdict
        // 0.
        uint32_t sum = tcp_pseudo(ip->ip_src, ip->ip_dst, tcpLength) + in_cksum_sum(m, iphlen + tcpLength, iphlen);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        verdict = sum != 0xffff;
    }
    if (verdict) {
        tcpstat.tcps_rcvbadsum++;
        m_freem(m);
        return false;
    }
    // The offset counts words: 5 is 20 bytes, a header without options, and 8 is 32 bytes with 12
    // of options. It must not exceed the segment.
    int off = TH_OFF(th) << 2;
    if (off < int(sizeof(struct tcphdr)) || off > tcpLength) {
        tcpstat.tcps_rcvbadoff++;
        m_freem(m);
        return false;
    }
    if (off > int(sizeof(struct tcphdr))) {
        if (m->m_len < iphlen + off) {
            if ((m = m_pullup(m, iphlen + off)) == nullptr) {
                tcpstat.tcps_rcvshort++;
                return false;
            }
            // The pullup may have moved the headers, so both pointers are taken again before they
            // are stored.
            ip = mtod(m, struct ip*);
            th = reinterpret_cast<struct tcphdr*>(ip + 1);
        }
        a.optlen = off - int(sizeof(struct tcphdr));
        a.optp = reinterpret_cast<u_char*>(th + 1);
    }
    a.m = m;
    a.ip = ip;
    a.th = th;
    a.hdrlen = iphlen + off;
    a.tlen = tcpLength - off;
    a.thflags = th->th_flags;
    // The header is converted in place once; later steps use these fields in host order, while the
    // ports stay in network order for the lookup.
    th->th_seq = ntohl(th->th_seq);
    th->th_ack = ntohl(th->th_ack);
    th->th_win = ntohs(th->th_win);
    th->th_urp = ntohs(th->th_urp);
    return true;
}

// Steps 4 to 19 for one segment; Done with a.reuse set asks for a second
// lookup (a time-wait connection gave way to a new one).
Verdict process(Arrival& a) {
    struct ip* ip = a.ip;
    struct tcphdr* th = a.th;
    // An exact connection or, through the wildcard, a listener may match. With neither, the sender
    // gets a reset.
    struct inpcb* inp = in_pcblookup_hash(&tcbinfo, ip->ip_src, th->th_sport, ip->ip_dst, th->th_dport,
                                          INPLOOKUP_WILDCARD, a.m->m_pkthdr.rcvif);
    if (inp == nullptr)
        return DropWithReset;
    a.tp = intotcpcb(inp);
    if (a.tp == nullptr)
        return DropWithReset;
    if (a.tp->t_state == TCPS_CLOSED)
        return Drop;
    a.tiwin = (a.thflags & TH_SYN) ? th->th_win : u_long(th->th_win) << a.tp->snd_scale;
    a.so = inp->inp_socket;
    if (a.so->so_options & SO_ACCEPTCONN) {
        Verdict v = acceptSyn(a);
        if (v != Go)
            return v;
    }
    struct tcpcb* tp = a.tp;
    tp->t_rcvtime = ticks;
    if (TCPS_HAVEESTABLISHED(tp->t_state))
        callout_reset(tp->tt_keep, tcp_timing.keepidle, tcp_timer_keep, tp);
    // For a new connection the options wait until listenSyn has accepted the SYN and connected the
    // block.
    if (tp->t_state != TCPS_LISTEN)
        tcp_dooptions(tp, a.optp, a.optlen, th, &a.to);
    Verdict v = headerPrediction(a);
    if (v != Go)
        return v;
    long win = max(long(sbspace(&a.so->so_rcv)), 0L);
    // A window once offered is not taken back: with 4096 bytes free but 8192 already advertised,
    // 8192 stays valid.
    tp->rcv_wnd = u_long(max(win, long(tp->rcv_adv - tp->rcv_nxt)));
    bool duplicateCheck = true, newConnection = false;
    switch (tp->t_state) {
    case TCPS_LISTEN:
        if ((v = listenSyn(a)) != Go)
            return v;
        newConnection = true;
        break;
    case TCPS_SYN_SENT:
        if ((v = synSent(a)) != Go)
            return v;
        duplicateCheck = false;
        break;
    default:
        // The order matters: trim clears a repeated SYN before resetOrSyn would take it for a
        // restart, and any verdict but Go ends the chain.
        if ((v = trim(a)) != Go || (v = paws(a)) != Go || (v = resetOrSyn(a)) != Go)
            return v;
        break;
    }
    tp = a.tp;
    if (newConnection) {
        // Nothing to acknowledge yet.
    } else if (!duplicateCheck) {
        if ((a.thflags & TH_ACK) && (v = processAck(a, false)) != Go)
            return v;
    } else if ((v = ackOrHandshake(a)) != Go) {
        return v;
    }
    // The urgent step must come before the data step, because the out-of-band byte is taken from a
    // chain that dataAndFin then hands over.
    windowUpdate(a);
    urgent(a);
    dataAndFin(a);
    if (a.needoutput || (a.tp->t_flags & TF_ACKNOW))
        tcp_output(a.tp);
    if (a.m)
        m_freem(a.m);
    a.m = nullptr;
    return Done;
}
}  // namespace

// Takes ownership of m. checkSegment validates the segment and fills the arrival, process runs it
// through the connection's steps, and finish settles what is left. When checkSegment returns false
// the chain is already gone.
void tcp_input(struct mbuf* m, int off, int) {
    tcp_iss_stir();
    Arrival a = {};
    if (!checkSegment(a, m, off))
        return;
    Verdict v = process(a);
    // The SYN itself was left unchanged by trim, so the same arrival can be processed again.
    // a.reuse and a.iss are kept for listenSyn, while the parsed options are cleared.
    if (v == Done && a.m && a.reuse && a.tp == nullptr) {
        // The time-wait connection is gone: once more, for a listener.
        a.to = {};
        a.dropsocket = false;
        v = process(a);
    }
    finish(a, v);
}
