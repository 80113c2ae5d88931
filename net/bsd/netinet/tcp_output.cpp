// TCP output: whether a segment is due, and building and sending it.
#include <string.h>
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

const u_char tcp_outflags[TCP_NSTATES] = {
    TH_RST | TH_ACK, 0,      TH_SYN,          TH_SYN | TH_ACK, TH_ACK, TH_ACK,
    TH_FIN | TH_ACK, TH_FIN | TH_ACK, TH_FIN | TH_ACK, TH_ACK,    TH_ACK,
};

namespace {
u_long maxWindow(const struct tcpcb* tp) { return u_long(TCP_MAXWIN) << tp->rcv_scale; }

// The options of a segment, in their order: MSS, window scale, timestamp.
int buildOptions(struct tcpcb* tp, int flags, u_char* opt) {
    int optlen = 0;
    if ((flags & TH_SYN) && !(tp->t_flags & TF_NOOPT)) {
        int mss = tcp_mssopt(tp);
        opt[0] = TCPOPT_MAXSEG;
        opt[1] = TCPOLEN_MAXSEG;
        opt[2] = u_char(mss >> 8);
        opt[3] = u_char(mss);
        optlen = TCPOLEN_MAXSEG;
        // On a SYN|ACK only when the peer's SYN offered the option too.
        if ((tp->t_flags & TF_REQ_SCALE) && (!(flags & TH_ACK) || (tp->t_flags & TF_RCVD_SCALE))) {
            u_char scale[4] = {TCPOPT_NOP, TCPOPT_WINDOW, TCPOLEN_WINDOW, tp->request_r_scale};
            memcpy(opt + optlen, scale, 4);
            optlen += 4;
        }
    }
    bool synOffersStamp = (flags & TH_SYN) && (!(flags & TH_ACK) || (tp->t_flags & TF_RCVD_TSTMP));
    if ((tp->t_flags & (TF_REQ_TSTMP | TF_NOOPT)) == TF_REQ_TSTMP && !(flags & TH_RST) &&
        (synOffersStamp || (tp->t_flags & TF_RCVD_TSTMP))) {
        u_char* p = opt + optlen;
        p[0] = TCPOPT_NOP;
        p[1] = TCPOPT_NOP;
        p[2] = TCPOPT_TIMESTAMP;
        p[3] = TCPOLEN_TIMESTAMP;
        uint32_t now = htonl(uint32_t(ticks));
        uint32_t echo = htonl(uint32_t(tp->ts_recent));
        memcpy(p + 4, &now, 4);
        memcpy(p + 8, &echo, 4);
        optlen += TCPOLEN_TSTAMP_APPA;
    }
    return optlen;
}

// Counts a segment of len data bytes by its kind.
void countSegment(struct tcpcb* tp, long len, int flags) {
    if (len) {
        if (tp->t_force && len == 1)
            tcpstat.tcps_sndprobe++;
        else if (SEQ_LT(tp->snd_nxt, tp->snd_max)) {
            tcpstat.tcps_sndrexmitpack++;
            tcpstat.tcps_sndrexmitbyte += len;
        } else {
            tcpstat.tcps_sndpack++;
            tcpstat.tcps_sndbyte += len;
        }
    } else if (tp->t_flags & TF_ACKNOW)
        tcpstat.tcps_sndacks++;
    else if (flags & (TH_SYN | TH_FIN | TH_RST))
        tcpstat.tcps_sndctrl++;
    else if (SEQ_GT(tp->snd_up, tp->snd_una))
        tcpstat.tcps_sndurg++;
    else
        tcpstat.tcps_sndwinup++;
}
}  // namespace

int tcp_output(struct tcpcb* tp) {
    struct inpcb* inp = tp->t_inpcb;
    struct socket* so = inp->inp_socket;
    // Slow-start restart: after an idle period of a retransmit timeout or more,
    // the congestion window starts again from the initial flight size.
    bool idle = tp->snd_max == tp->snd_una;
    if (idle && int(ticks - tp->t_rcvtime) >= tp->t_rxtcur) {
        int segments = in_localaddr(in_addr{inp->inp_faddr}) ? ss_fltsz_local : ss_fltsz;
        tp->snd_cwnd = tp->t_maxseg * segments;
    }
again:
    // Step 1: what may go. The offset of snd_nxt in the send buffer, the usable
    // window and the flags of the state.
    bool sendalot = false;
    long off = long(tp->snd_nxt - tp->snd_una);
    long win = min(tp->snd_wnd, tp->snd_cwnd);
    int flags = tcp_outflags[tp->t_state];
    if (tp->t_flags & TF_NEEDFIN)
        flags |= TH_FIN;
    if (tp->t_flags & TF_NEEDSYN)
        flags |= TH_SYN;

    // A forced segment (window probe or urgent data): a closed window counts as
    // one byte, and an open one ends the persist state.
    if (tp->t_force) {
        if (win == 0) {
            if (off < long(so->so_snd.sb_cc))
                flags &= ~TH_FIN;
            win = 1;
        } else {
            callout_stop(tp->tt_persist);
            tp->t_rxtshift = 0;
        }
    }

    // Step 2: how much data: the buffer within the window, behind what was sent.
    long len = long(min(so->so_snd.sb_cc, u_long(win))) - off;
    // Until the handshake is done no FIN goes out, with the SYN or behind it:
    // a pending FIN (TF_NEEDFIN) leaves once the connection is established.
    if (flags & TH_SYN)
        flags &= ~TH_FIN;
    // A SYN already sent is not sent again; its sequence number is passed over.
    if ((flags & TH_SYN) && SEQ_GT(tp->snd_nxt, tp->snd_una)) {
        flags &= ~TH_SYN;
        off--;
        len++;
    }
    if (flags & TH_SYN)
        len = 0;  // a SYN carries no data
    // Less than nothing (the window shrank below what was sent): with a closed
    // window, pull snd_nxt back and let the persist timer probe.
    if (len < 0) {
        len = 0;
        if (win == 0) {
            callout_stop(tp->tt_rexmt);
            tp->t_rxtshift = 0;
            tp->snd_nxt = tp->snd_una;
            if (!callout_active(tp->tt_persist))
                tcp_setpersist(tp);
        }
    }
    // At most one segment now; the rest in a further round.
    if (len > long(tp->t_maxseg)) {
        len = tp->t_maxseg;
        sendalot = true;
    }
    // The FIN goes only with the last byte of the buffer.
    if (SEQ_LT(tp->snd_nxt + len, tp->snd_una + so->so_snd.sb_cc))
        flags &= ~TH_FIN;

    // Step 3: whether to send. Data: a full segment, all that is queued when
    // idle or without Nagle, a forced byte, half the largest window offered, or
    // a retransmission.
    win = sbspace(&so->so_rcv);
    bool send = false;
    if (len) {
        if (len == long(tp->t_maxseg))
            send = true;
        else if (!(tp->t_flags & TF_MORETOCOME) && (idle || (tp->t_flags & TF_NODELAY)) &&
                 (tp->t_flags & TF_NOPUSH) == 0 && len + off >= long(so->so_snd.sb_cc))
            send = true;
        else if (tp->t_force)
            send = true;
        else if (len >= long(tp->max_sndwnd / 2) && tp->max_sndwnd > 0)
            send = true;
        else if (SEQ_LT(tp->snd_nxt, tp->snd_max))
            send = true;
    }
    // A window update: the window opened by two segments or half the buffer.
    if (!send && win > 0) {
        long adv = long(min(u_long(win), maxWindow(tp))) - long(tp->rcv_adv - tp->rcv_nxt);
        if (adv >= long(2 * tp->t_maxseg) || 2 * adv >= long(so->so_rcv.sb_hiwat))
            send = true;
    }
    // An ACK that is due, a SYN or RST, and urgent data always go.
    if (!send && ((tp->t_flags & TF_ACKNOW) || (flags & (TH_SYN | TH_RST)) || SEQ_GT(tp->snd_up, tp->snd_una)))
        send = true;
    // A FIN not sent yet, or one to send again.
    if (!send && (flags & TH_FIN) && (!(tp->t_flags & TF_SENTFIN) || tp->snd_nxt == tp->snd_una))
        send = true;
    // Nothing to send: with data queued and no timer running, the persist
    // timer probes the window.
    if (!send) {
        if (so->so_snd.sb_cc && !callout_active(tp->tt_rexmt) && !callout_active(tp->tt_persist)) {
            tp->t_rxtshift = 0;
            tcp_setpersist(tp);
        }
        return 0;
    }

    // Step 4: options; the data is cut so that options and data fit one segment.
    u_char opt[TCP_MAXOLEN];
    int optlen = buildOptions(tp, flags, opt);
    int ipoptlen = inp->inp_options ? inp->inp_options->m_len - int(offsetof(struct ipoption, ipopt_list)) : 0;
    if (len + optlen + ipoptlen > long(tp->t_maxopd)) {
        flags &= ~TH_FIN;
        len = tp->t_maxopd - optlen - ipoptlen;
        sendalot = true;
    }
    int hdrlen = sizeof(struct tcpiphdr) + optlen;
    if (max_linkhdr + hdrlen > MHLEN)
        Koral_driverReloadRequest("tcphdr too big");

    // Step 5: count the segment and build it: a header mbuf, the data copied behind the header or
    // referenced from the send buffer.
    countSegment(tp, len, flags);
    struct mbuf* m;
    MGETHDR(m, M_DONTWAIT, MT_HEADER);
    int error = 0;
    if (m == nullptr) {
        error = osErrNoBufferSpace;
        goto out;
    }
    m->m_data += max_linkhdr;
    m->m_len = hdrlen;
    if (len) {
        if (len <= MHLEN - hdrlen - max_linkhdr) {
            m_copydata(so->so_snd.sb_mb, int(off), int(len), mtod(m, caddr_t) + hdrlen);
            m->m_len += len;
        } else {
            m->m_next = m_copy(so->so_snd.sb_mb, int(off), int(len));
            if (m->m_next == nullptr) {
                m_free(m);
                error = osErrNoBufferSpace;
                goto out;
            }
        }
        if (off + len == long(so->so_snd.sb_cc))
            flags |= TH_PUSH;
    }
    // Step 6: the headers from the template, then sequence and ACK numbers,
    // options, flags, window, urgent pointer and checksum.
    m->m_pkthdr.rcvif = nullptr;
    if (tp->t_template == nullptr)
        Koral_driverReloadRequest("tcp_output");
    {
        auto* ti = mtod(m, struct tcpiphdr*);
        memcpy(ti, mtod(tp->t_template, caddr_t), sizeof *ti);
        struct tcphdr* th = &ti->ti_t;
        // A FIN sent again keeps its own sequence number.
        if ((flags & TH_FIN) && (tp->t_flags & TF_SENTFIN) && tp->snd_nxt == tp->snd_max)
            tp->snd_nxt--;
        // Data, SYN, FIN and window probes carry snd_nxt; a bare ACK snd_max.
        if (len || (flags & (TH_SYN | TH_FIN)) || callout_active(tp->tt_persist))
            th->th_seq = htonl(tp->snd_nxt);
        else
            th->th_seq = htonl(tp->snd_max);
        th->th_ack = htonl(tp->rcv_nxt);
        if (optlen) {
            memcpy(th + 1, opt, optlen);
            th->th_off = u_char((sizeof(struct tcphdr) + optlen) >> 2 << 4);
        }
        th->th_flags = u_char(flags);
        // The window offered: no small window, at most the largest, and never
        // less than the window offered before.
        if (win < long(so->so_rcv.sb_hiwat / 4) && win < long(tp->t_maxseg))
            win = 0;
        if (win > long(maxWindow(tp)))
            win = long(maxWindow(tp));
        if (win < long(tp->rcv_adv - tp->rcv_nxt))
            win = long(tp->rcv_adv - tp->rcv_nxt);
        th->th_win = htons(u_short(win >> tp->rcv_scale));
        if (SEQ_GT(tp->snd_up, tp->snd_nxt)) {
            u_long up = tp->snd_up - tp->snd_nxt;
            th->th_urp = htons(u_short(up > TCP_MAXWIN ? TCP_MAXWIN : up));
            th->th_flags |= TH_URG;
        } else {
            tp->snd_up = tp->snd_una;
        }
        m->m_pkthdr.len = hdrlen + int(len);
        th->th_sum = u_short(tcp_pseudo(inp->inp_laddr, inp->inp_faddr, int(sizeof(struct tcphdr)) + optlen + int(len)));
        m->m_pkthdr.csum_flags = CSUM_TCP;
        m->m_pkthdr.csum_data = offsetof(struct tcphdr, th_sum);
    }

    // Step 7: advance the send sequence, time the segment and start the
    // retransmit timer; a window probe only moves snd_max.
    if (!tp->t_force || !callout_active(tp->tt_persist)) {
        tcp_seq startseq = tp->snd_nxt;
        if (flags & (TH_SYN | TH_FIN)) {
            if (flags & TH_SYN)
                tp->snd_nxt++;
            if (flags & TH_FIN) {
                tp->snd_nxt++;
                tp->t_flags |= TF_SENTFIN;
            }
        }
        tp->snd_nxt += len;
        if (SEQ_GT(tp->snd_nxt, tp->snd_max)) {
            tp->snd_max = tp->snd_nxt;
            if (tp->t_rtttime == 0) {
                tp->t_rtttime = ticks;
                tp->t_rtseq = startseq;
                tcpstat.tcps_segstimed++;
            }
        }
        if (!callout_active(tp->tt_rexmt) && tp->snd_nxt != tp->snd_una) {
            if (callout_active(tp->tt_persist)) {
                callout_stop(tp->tt_persist);
                tp->t_rxtshift = 0;
            }
            callout_reset(tp->tt_rexmt, tp->t_rxtcur, tcp_timer_rexmt, tp);
        }
    } else if (SEQ_GT(tp->snd_nxt + len, tp->snd_max)) {
        tp->snd_max = tp->snd_nxt + len;
    }

    // Step 8: the IP fields that belong to the connection, and the send.
    {
        struct ip* ip = mtod(m, struct ip*);
        ip->ip_len = u_short(m->m_pkthdr.len);
        ip->ip_ttl = inp->inp_ip_ttl;
        ip->ip_tos = inp->inp_ip_tos;
        struct rtentry* rt = inp->inp_route.ro_rt;
        if (path_mtu_discovery && rt && (rt->rt_flags & RTF_UP) && !(rt->rt_rmx.rmx_locks & RTV_MTU))
            ip->ip_off |= IP_DF;
        error = ip_output(m, inp->inp_options, &inp->inp_route, so->so_options & SO_DONTROUTE, nullptr);
    }
    // Step 9: a failed send gives its sequence space back; no buffer space
    // quenches, a too-large message starts MTU discovery, an unreachable peer
    // is a soft error.
    if (error) {
        if (!tp->t_force || !callout_active(tp->tt_persist)) {
            if (!(flags & TH_SYN))
                tp->snd_nxt -= len;
        }
    out:
        if (error == osErrNoBufferSpace) {
            if (!callout_active(tp->tt_rexmt) && !callout_active(tp->tt_persist))
                callout_reset(tp->tt_rexmt, tp->t_rxtcur, tcp_timer_rexmt, tp);
            tcp_quench(inp, 0);
            return 0;
        }
        if (error == osErrMessageTooLong) {
            tcp_mtudisc(inp, 0);
            return 0;
        }
        if ((error == osErrHostUnreachable || error == osErrNetworkDown) && TCPS_HAVERCVDSYN(tp->t_state)) {
            tp->t_softerror = error;
            return 0;
        }
        return error;
    }
    // Sent: the window advertised and the ACK sent are noted; another round
    // while data remains.
    tcpstat.tcps_sndtotal++;
    if (win > 0 && SEQ_GT(tp->rcv_nxt + win, tp->rcv_adv))
        tp->rcv_adv = tp->rcv_nxt + win;
    tp->last_ack_sent = tp->rcv_nxt;
    tp->t_flags &= ~TF_ACKNOW;
    if (tcp_delack_enabled)
        callout_stop(tp->tt_delack);
    if (sendalot)
        goto again;
    return 0;
}
