// The round-trip estimator and the choice of segment size, shared by input
// and output.
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/socket/sol.h"

namespace {
constexpr int rttUnit = 1000000;
constexpr int minOfferedMss = 64;

// Rounds up by integer division, so unit must not be zero: 16384 in units of 1460 gives 17520,
// twelve full segments.
u_long roundUp(u_long value, u_long unit) { return (value + unit - 1) / unit * unit; }
}  // namespace

// Folds one measurement, in ticks, into the smoothed estimates and derives the retransmit timeout
// from them. Both estimates are scaled integers.
void tcp_xmit_timer(struct tcpcb* tp, int rtt) {
    tcpstat.tcps_rttupdated++;
    tp->t_rttupdated++;
    if (tp->t_srtt != 0) {
        // The error carries fewer fraction bits than t_srtt, so adding it unshifted applies only a
        // fraction of it, which is the smoothing gain.
        int delta = ((rtt - 1) << TCP_DELTA_SHIFT) - (tp->t_srtt >> (TCP_RTT_SHIFT - TCP_DELTA_SHIFT));
        // Zero means no sample yet, here and in tcp_mss, so the estimate is held at 1 or above.
        if ((tp->t_srtt += delta) <= 0)
            tp->t_srtt = 1;
        if (delta < 0)
            delta = -delta;
        delta -= tp->t_rttvar >> (TCP_RTTVAR_SHIFT - TCP_DELTA_SHIFT);
        if ((tp->t_rttvar += delta) <= 0)
            tp->t_rttvar = 1;
    } else {
        tp->t_srtt = rtt << TCP_RTT_SHIFT;
        // The first sample sets the deviation to half the round trip.
        tp->t_rttvar = rtt << (TCP_RTTVAR_SHIFT - 1);
    }
    // Zero lets tcp_output pick the next segment to time.
    tp->t_rtttime = 0;
    tp->t_rxtshift = 0;
    int low = max(tp->t_rttmin, u_int(rtt + 2));
    int value = TCP_REXMTVAL(tp);
    // The floor is tested first, so it wins even over rexmt_max.
    tp->t_rxtcur = value < low ? low : value > tcp_timing.rexmt_max ? tcp_timing.rexmt_max : value;
    tp->t_softerror = 0;
}

int tcp_mssopt(struct tcpcb* tp) {
    struct rtentry* rt = tcp_rtlookup(tp->t_inpcb);
    if (rt == nullptr)
        return tcp_mssdflt;
    return int(rt->rt_ifp->if_mtu) - int(sizeof(struct tcpiphdr));
}

// An offer of -1 takes the value cached for the route, and 0 means the default; a cached 0
// therefore also ends as the default.
void tcp_mss(struct tcpcb* tp, int offer) {
    struct inpcb* inp = tp->t_inpcb;
    struct rtentry* rt = tcp_rtlookup(inp);
    if (rt == nullptr) {
        tp->t_maxopd = tp->t_maxseg = tcp_mssdflt;
        return;
    }
    struct ifnet* ifp = rt->rt_ifp;
    struct socket* so = inp->inp_socket;
    struct rmxp_tao* tao = rmx_taop(rt->rt_rmx);
    if (offer == -1)
        offer = tao->tao_mssopt;
    offer = offer == 0 ? tcp_mssdflt : int(max(u_int(offer), u_int(minOfferedMss)));
    tao->tao_mssopt = u_short(offer);

    // Cached route metrics only seed the estimator; a connection with its own measurement keeps
    // it.
    if (tp->t_srtt == 0 && rt->rt_rmx.rmx_rtt) {
        u_long rtt = rt->rt_rmx.rmx_rtt;
        tp->t_srtt = int(rtt / (rttUnit / (hz * TCP_RTT_SCALE)));
        tcpstat.tcps_usedrtt++;
        if (rt->rt_rmx.rmx_rttvar) {
            tp->t_rttvar = int(rt->rt_rmx.rmx_rttvar / (rttUnit / (hz * TCP_RTTVAR_SCALE)));
            tcpstat.tcps_usedrttvar++;
        } else {
            tp->t_rttvar = tp->t_srtt * TCP_RTTVAR_SCALE / TCP_RTT_SCALE;
        }
        int low = int(max(tp->t_rttmin, u_int(rtt / (rttUnit / hz)) + 2));
        int value = ((tp->t_srtt >> 2) + tp->t_rttvar) >> 1;
        tp->t_rxtcur = value < low ? low : value > tcp_timing.rexmt_max ? tcp_timing.rexmt_max : value;
    }

    bool local = in_localaddr(in_addr{inp->inp_faddr});
    int mss = int(rt->rt_rmx.rmx_mtu ? rt->rt_rmx.rmx_mtu : ifp->if_mtu) - int(sizeof(struct tcpiphdr));
    if (!local)
        mss = min(u_int(mss), u_int(tcp_mssdflt));
    mss = min(u_int(mss), u_int(offer));
    // t_maxopd limits options plus data, t_maxseg data alone: with timestamps, 1460 leaves 1448.
    tp->t_maxopd = mss;
    if ((tp->t_flags & (TF_REQ_TSTMP | TF_NOOPT)) == TF_REQ_TSTMP && (tp->t_flags & TF_RCVD_TSTMP))
        mss -= TCPOLEN_TSTAMP_APPA;
    // The mask rounds down to whole clusters and needs MCLBYTES to be a power of two; with 2048,
    // 8948 becomes 8192.
    if (mss > MCLBYTES)
        mss &= ~(MCLBYTES - 1);

    u_long bufsize = rt->rt_rmx.rmx_sendpipe ? rt->rt_rmx.rmx_sendpipe : so->so_snd.sb_hiwat;
    // A segment must fit the send buffer, so t_maxseg is stored only after this step.
    if (bufsize < u_long(mss))
        mss = int(bufsize);
    else {
        bufsize = min(u_int(roundUp(bufsize, mss)), u_int(get_sb_max()));
        if (bufsize > so->so_snd.sb_hiwat)
            sbreserve(&so->so_snd, bufsize, so, nullptr);
    }
    tp->t_maxseg = mss;

    bufsize = rt->rt_rmx.rmx_recvpipe ? rt->rt_rmx.rmx_recvpipe : so->so_rcv.sb_hiwat;
    if (bufsize > u_long(mss)) {
        bufsize = min(u_int(roundUp(bufsize, mss)), u_int(get_sb_max()));
        if (bufsize > so->so_rcv.sb_hiwat)
            sbreserve(&so->so_rcv, bufsize, so, nullptr);
    }

    tp->snd_cwnd = u_long(mss) * (local ? ss_fltsz_local : ss_fltsz);
    if (rt->rt_rmx.rmx_ssthresh) {
        tp->snd_ssthresh = max(u_int(2 * mss), u_int(rt->rt_rmx.rmx_ssthresh));
        tcpstat.tcps_usedssthresh++;
    }
}
