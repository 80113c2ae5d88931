// TCP's five per-connection timers on the stack's callouts, the persist
// interval and the slow timer.
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// Runs the timeouts of a connection. Each tcp_timer function is the callout entry for one timer
// and goes through onCallout, which checks that the timeout still counts before running the body.
// The bodies either send something through tcp_output or tcp_respond and arm a timer again, or
// give the connection up. t_rxtshift is shared by the retransmit and persist timers as their
// backoff step, which is why the two must not be armed together.
int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// A handler's body runs with interrupts disabled, only for a callout that is
// still armed and was not re-armed meanwhile, which it deactivates first.
template <typename Body>
void onCallout(struct callout* c, Body body) {
    unsigned s = splnet();
    // While this handler waited for splnet the callout may have been stopped, which clears active,
    // or armed again, which sets pending.
    if (!callout_pending(c) && callout_active(c)) {
        // Done before the body, which may arm the callout again and must not have that undone.
        callout_deactivate(c);
        body();
    }
    // A body can close the connection, and c lies in the same allocation as the block, so only s
    // is used from here on.
    splx(s);
}

void keepTimeout(struct tcpcb* tp) {
    tcpstat.tcps_keeptimeo++;
    struct socket* so = tp->t_inpcb->inp_socket;
    // Before the connection is established this timer limits how long setting it up may take.
    if (tp->t_state < TCPS_ESTABLISHED) {
        tcpstat.tcps_keepdrops++;
        tcp_drop(tp, osErrTimedOut);
        return;
    }
    // Without keepalive the timer just keeps running, so setting the option later takes effect at
    // the next expiry.
    if (!(always_keepalive || (so->so_options & SO_KEEPALIVE)) || tp->t_state > TCPS_CLOSE_WAIT) {
        callout_reset(tp->tt_keep, tcp_timing.keepidle, tcp_timer_keep, tp);
        return;
    }
    // With the defaults this is 7200 + 600 = 7800 seconds of silence, room for about eight probes.
    if (int(ticks - tp->t_rcvtime) >= tcp_timing.keepidle + tcp_maxidle) {
        tcpstat.tcps_keepdrops++;
        tcp_drop(tp, osErrTimedOut);
        return;
    }
    tcpstat.tcps_keepprobe++;
    if (tp->t_template) {
        auto* t = mtod(tp->t_template, struct tcpiphdr*);
        // snd_una - 1 was acknowledged long ago, so a living peer answers with an ACK, which ends
        // the silence. The null mbuf makes tcp_respond send an ACK in spite of flags 0.
        tcp_respond(tp, t, &t->ti_t, nullptr, tp->rcv_nxt, tp->snd_una - 1, 0);
    }
    callout_reset(tp->tt_keep, tcp_timing.keepintvl, tcp_timer_keep, tp);
}

void persistTimeout(struct tcpcb* tp) {
    tcpstat.tcps_persisttimeo++;
    int idle = int(ticks - tp->t_rcvtime);
    // Both are needed: the backoff at its last step and a long silence. A peer that keeps
    // answering with a closed window is kept.
    if (tp->t_rxtshift == TCP_MAXRXTSHIFT &&
        (idle >= tcp_timing.maxpersistidle || idle >= TCP_REXMTVAL(tp) * TCP_MAXBACKOFF_SUM)) {
        tcpstat.tcps_persistdrop++;
        tcp_drop(tp, osErrTimedOut);
        return;
    }
    tcp_setpersist(tp);
    // Makes tcp_output send into a closed window; reset at once, so ordinary sends still respect
    // it.
    tp->t_force = 1;
    tcp_output(tp);
    tp->t_force = 0;
}

void rexmtTimeout(struct tcpcb* tp) {
    if (++tp->t_rxtshift > TCP_MAXRXTSHIFT) {
        tp->t_rxtshift = TCP_MAXRXTSHIFT;
        tcpstat.tcps_timeoutdrop++;
        tcp_drop(tp, tp->t_softerror ? tp->t_softerror : osErrTimedOut);
        return;
    }
    if (tp->t_rxtshift == 1) {
        // Saved on the first timeout only, while the values are still those from before the loss.
        // The time mark lies half a smoothed round trip ahead: the extra shift by one halves it.
        tp->snd_cwnd_prev = tp->snd_cwnd;
        tp->snd_ssthresh_prev = tp->snd_ssthresh;
        tp->t_badrxtwin = ticks + (tp->t_srtt >> (TCP_RTT_SHIFT + 1));
    }
    tcpstat.tcps_rexmttimeo++;
    // A base of 1.5 seconds at shift 2 waits 6 seconds; at shift 6 it would be 96 and is cut to
    // 64.
    tp->t_rxtcur = clamp(TCP_REXMTVAL(tp) * tcp_backoff[tp->t_rxtshift], int(tp->t_rttmin), tcp_timing.rexmt_max);
    if (tp->t_rxtshift > TCP_MAXRXTSHIFT / 4) {
        in_losing(tp->t_inpcb);
        // Moves the old estimate into the deviation before clearing it: the timeout stays long,
        // and the next sample starts a fresh average.
        tp->t_rttvar += tp->t_srtt >> TCP_RTT_SHIFT;
        tp->t_srtt = 0;
    }
    tp->snd_nxt = tp->snd_una;
    tp->t_flags |= TF_ACKNOW;
    tp->t_rtttime = 0;
    // Taken from the old snd_cwnd, so it must precede the reset below. A window of 20000 with
    // segments of 1460 gives 6, a threshold of 8760.
    u_int win = min(tp->snd_wnd, tp->snd_cwnd) / 2 / tp->t_maxseg;
    if (win < 2)
        win = 2;
    tp->snd_cwnd = tp->t_maxseg;
    tp->snd_ssthresh = win * tp->t_maxseg;
    tp->t_dupacks = 0;
    tcp_output(tp);
}
}  // namespace

void tcp_canceltimers(struct tcpcb* tp) {
    callout_stop(tp->tt_2msl);
    callout_stop(tp->tt_persist);
    callout_stop(tp->tt_keep);
    callout_stop(tp->tt_rexmt);
    callout_stop(tp->tt_delack);
}

void tcp_slowtimo(void) {
    unsigned s = splnet();
    // Computed again on each run, so changes to the probe count or interval take effect.
    tcp_maxidle = tcp_keepcnt * tcp_timing.keepintvl;
    tcp_iss_step(2);
    splx(s);
}

void tcp_setpersist(struct tcpcb* tp) {
    int t = ((tp->t_srtt >> 2) + tp->t_rttvar) >> 1;
    if (callout_active(tp->tt_rexmt))
        Koral_driverReloadRequest("tcp_setpersist: retransmit pending");
    // For t worth 2 seconds: shift 0 is raised to 5 seconds, shift 3 gives 16, and shift 5 gives
    // 64, cut to 60.
    int tt = clamp(t * tcp_backoff[tp->t_rxtshift], tcp_timing.persmin, tcp_timing.persmax);
    callout_reset(tp->tt_persist, tt, tcp_timer_persist, tp);
    if (tp->t_rxtshift < TCP_MAXRXTSHIFT)
        tp->t_rxtshift++;
}

void tcp_timer_delack(void* xtp) {
    auto* tp = static_cast<struct tcpcb*>(xtp);
    onCallout(tp->tt_delack, [tp] {
        // Without this flag tcp_output could find nothing worth sending.
        tp->t_flags |= TF_ACKNOW;
        tcpstat.tcps_delack++;
        tcp_output(tp);
    });
}

void tcp_timer_2msl(void* xtp) {
    auto* tp = static_cast<struct tcpcb*>(xtp);
    onCallout(tp->tt_2msl, [tp] {
        // In TIME_WAIT the expiry closes the connection. In other states it waits on in steps of
        // keepintvl while the peer was heard from within tcp_maxidle.
        if (tp->t_state != TCPS_TIME_WAIT && int(ticks - tp->t_rcvtime) <= tcp_maxidle)
            callout_reset(tp->tt_2msl, tcp_timing.keepintvl, tcp_timer_2msl, tp);
        else
            tcp_close(tp);
    });
}

void tcp_timer_keep(void* xtp) {
    auto* tp = static_cast<struct tcpcb*>(xtp);
    onCallout(tp->tt_keep, [tp] { keepTimeout(tp); });
}

void tcp_timer_persist(void* xtp) {
    auto* tp = static_cast<struct tcpcb*>(xtp);
    onCallout(tp->tt_persist, [tp] { persistTimeout(tp); });
}

void tcp_timer_rexmt(void* xtp) {
    auto* tp = static_cast<struct tcpcb*>(xtp);
    onCallout(tp->tt_rexmt, [tp] { rexmtTimeout(tp); });
}
