// TCP control blocks: initialisation, creation, the header template, bare
// segments, drop and close, the drain and the notifications from ICMP.
#include <string.h>
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/bsd_random.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Keeps TCP's global settings and carries a control block from creation to close. tcp_init sets
// the timer values and the hash tables and must run before the first tcp_attach, which allocates
// the inpcb and has tcp_newtcpcb fill the tcpcb stored in the same allocation. tcp_drop and
// tcp_close end a connection, saving path measurements in its route. ICMP errors enter through
// tcp_ctlinput, which picks the handler that in_pcbnotify applies to the matching connections.
struct tcp_timing tcp_timing;
int tcp_keepcnt = 8;
int tcp_maxidle;
// Multiplier of the base timeout, indexed by t_rxtshift: a shift of 3 waits 8 times the base.
// Growth stops at 64.
int tcp_backoff[TCP_MAXRXTSHIFT + 1] = {1, 2, 4, 8, 16, 32, 64, 64, 64, 64, 64, 64, 64};
int tcp_mssdflt = TCP_MSS;
u_long tcp_sendspace = 16384;
u_long tcp_recvspace = 16384;
int tcp_do_rfc1323 = 1;
int tcp_delack_enabled = 1;
int tcprexmtthresh = 3;
int path_mtu_discovery = 1;
int tcp_lq_overflow = 1;
int always_keepalive = 0;
int do_tcpdrain = 1;
int ss_fltsz = 1;
int ss_fltsz_local = TCP_MAXWIN;
int tcp_tcbhashsize = 512;
tcp_seq tcp_iss;
struct tcpstat tcpstat;
struct inpcbhead tcb;
struct inpcbinfo tcbinfo;

namespace {
constexpr int defaultHashSize = 512;
// Round-trip times in the route's metrics are in microseconds.
constexpr int rttUnit = 1000000;
// Samples needed before the estimate is worth keeping in the route.
constexpr u_long rttSamplesToSave = 16;

// 512 & 511 is 0, so 512 passes; 500 & 499 is 496, so 500 does not. Zero needs the separate test.
bool powerOf2(int n) { return n > 0 && (n & (n - 1)) == 0; }
}  // namespace

// Sums the pseudo header without the final complement, leaving a seed for the checksum over the
// segment. The addresses are taken as they lie in memory, in network order.
uint32_t tcp_pseudo(uint32_t src, uint32_t dst, int tcpLength) {
    u_short words[6];
    memcpy(words, &src, 4);
    memcpy(words + 2, &dst, 4);
    words[4] = htons(IPPROTO_TCP);
    words[5] = htons(u_short(tcpLength));
    uint32_t sum = 0;
    for (u_short w : words)
        sum += w;
    // One fold can carry again: 0x1ffff becomes 0x10000, and the second fold makes that 1.
    sum = (sum & 0xffff) + (sum >> 16);
    return (sum & 0xffff) + (sum >> 16);
}

void tcp_init(void) {
    tcp_iss = arc4random();
    tcp_iss_stir();
    struct tcp_timing& t = tcp_timing;
    t.keepinit = 75 * hz;
    t.keepidle = 2 * 60 * 60 * hz;
    t.keepintvl = 75 * hz;
    t.maxpersistidle = 2 * 60 * 60 * hz;
    t.msl = 30 * hz;
    t.delacktime = hz / 10;
    t.rexmt_initial = 3 * hz;
    t.rexmt_min = hz;
    t.rexmt_max = 64 * hz;
    t.persmin = 5 * hz;
    t.persmax = 60 * hz;
    // Eight probes 75 seconds apart: 600 seconds, in ticks.
    tcp_maxidle = tcp_keepcnt * t.keepintvl;
    LIST_INIT(&tcb);
    tcbinfo.listhead = &tcb;
    int size = defaultHashSize;
    getenv_int("net.inet.tcp.tcbhashsize", &size);
    // The tables are indexed with a mask, which only works for a power of 2, so a bad setting
    // falls back to the default.
    if (!powerOf2(size)) {
        Koral_driverPrintf("WARNING: TCB hash size not a power of 2\n");
        size = defaultHashSize;
    }
    tcp_tcbhashsize = size;
    tcbinfo.hashbase = static_cast<struct inpcbhead*>(hashinit(size, M_PCB, &tcbinfo.hashmask));
    tcbinfo.porthashbase = static_cast<struct inpcbporthead*>(hashinit(size, M_PCB, &tcbinfo.porthashmask));
    // Elements have the size of inp_tp, not of inpcb, because tcp_newtcpcb finds the control block
    // and callouts behind the inpcb.
    tcbinfo.ipi_zone = zinit("tcpcb", sizeof(struct inp_tp), get_maxsockets(), ZONE_INTERRUPT, 0);
    if (max_protohdr < int(sizeof(struct tcpiphdr)))
        max_protohdr = sizeof(struct tcpiphdr);
    // tcp_respond puts the link header's room and both protocol headers into a single header mbuf,
    // so they have to fit.
    if (max_linkhdr + int(sizeof(struct tcpiphdr)) > MHLEN)
        Koral_driverReloadRequest("tcp_init");
}

// inp must come from tcbinfo's zone, since the cast relies on the larger inp_tp around it.
struct tcpcb* tcp_newtcpcb(struct inpcb* inp) {
    auto* it = reinterpret_cast<struct inp_tp*>(inp);
    struct tcpcb* tp = &it->tcb;
    memset(tp, 0, sizeof *tp);
    LIST_INIT(&tp->t_segq);
    tp->t_maxseg = tp->t_maxopd = tcp_mssdflt;
    // The timers point into the same allocation as the block, so they have to be stopped before
    // the inpcb is released.
    tp->tt_rexmt = &it->inp_tp_rexmt;
    tp->tt_persist = &it->inp_tp_persist;
    tp->tt_keep = &it->inp_tp_keep;
    tp->tt_2msl = &it->inp_tp_2msl;
    tp->tt_delack = &it->inp_tp_delack;
    struct callout* callouts[] = {tp->tt_rexmt, tp->tt_persist, tp->tt_keep, tp->tt_2msl, tp->tt_delack};
    for (struct callout* c : callouts)
        callout_init(c);
    if (tcp_do_rfc1323)
        tp->t_flags = TF_REQ_SCALE | TF_REQ_TSTMP;
    tp->t_inpcb = inp;
    tp->t_srtt = 0;
    // With no round trip measured, srtt is 0 and the deviation is a quarter of the 3 second
    // initial timeout, in scaled form. The usual srtt plus four deviations then yields 3 seconds.
    tp->t_rttvar = (tcp_timing.rexmt_initial << TCP_RTTVAR_SHIFT) / 4;
    tp->t_rttmin = tcp_timing.rexmt_min;
    tp->t_rxtcur = tcp_timing.rexmt_initial;
    // The largest window that scaling can express, meaning no limit is known yet; saveRouteMetrics
    // compares against this same value.
    tp->snd_cwnd = tp->snd_ssthresh = u_long(TCP_MAXWIN) << TCP_MAX_WINSHIFT;
    tp->t_rcvtime = ticks;
    inp->inp_ip_ttl = IPDEFTTL;
    inp->inp_ppcb = reinterpret_cast<caddr_t>(tp);
    return tp;
}

int tcp_attach(struct socket* so, struct proc* p) {
    // Buffers are reserved only if one of the sizes is still zero, so sizes chosen earlier
    // survive.
    if (so->so_snd.sb_hiwat == 0 || so->so_rcv.sb_hiwat == 0) {
        int error = soreserve(so, tcp_sendspace, tcp_recvspace);
        if (error)
            return error;
    }
    int error = in_pcballoc(so, &tcbinfo, p);
    if (error)
        return error;
    struct inpcb* inp = sotoinpcb(so);
    inp->inp_vflag |= INP_IPV4;
    struct tcpcb* tp = tcp_newtcpcb(inp);
    if (tp == nullptr) {
        // in_pcbdetach may release a socket that has no descriptor. Clearing the bit around the
        // call keeps so alive for the caller, and the bit is restored afterwards.
        int nofd = so->so_state & SS_NOFDREF;
        so->so_state &= ~SS_NOFDREF;
        in_pcbdetach(inp);
        so->so_state |= nofd;
        return osErrNoBufferSpace;
    }
    tp->t_state = TCPS_CLOSED;
    return 0;
}

// Fills in the constant headers of a connection, reusing the mbuf in t_template if there is one. A
// new mbuf is returned without being stored there, so the caller has to keep it. Null means no
// mbuf was free.
struct mbuf* tcp_template(struct tcpcb* tp) {
    struct mbuf* m = tp->t_template;
    if (m == nullptr) {
        MGET(m, M_DONTWAIT, MT_HEADER);
        if (m == nullptr)
            return nullptr;
        m->m_len = sizeof(struct tcpiphdr);
    }
    struct inpcb* inp = tp->t_inpcb;
    auto* n = mtod(m, struct tcpiphdr*);
    memset(n, 0, sizeof *n);
    n->ti_ip.ip_vhl = IP_VHL_BORING;
    n->ti_ip.ip_p = IPPROTO_TCP;
    n->ti_ip.ip_src = inp->inp_laddr;
    n->ti_ip.ip_dst = inp->inp_faddr;
    n->ti_t.th_sport = inp->inp_lport;
    n->ti_t.th_dport = inp->inp_fport;
    n->ti_t.th_off = 5 << 4;
    // Summed with length 0, since the length differs for each segment and has to be added later.
    n->ti_t.th_sum = u_short(tcp_pseudo(inp->inp_laddr, inp->inp_faddr, 0));
    return m;
}

// Sends a segment without data in one of two ways. With m null it copies the headers at ipgen into
// a new mbuf and sends a plain ACK, whatever flags says. Otherwise it turns the received packet m
// around and sends it with the given flags. seq and ack are in host order, and tp may be null when
// no connection exists.
void tcp_respond(struct tcpcb* tp, void* ipgen, struct tcphdr* th, struct mbuf* m, tcp_seq ack, tcp_seq seq,
                 int flags) {
    long win = 0;
    struct route* ro = nullptr;
    struct route sro;
    if (tp) {
        if (!(flags & TH_RST)) {
            win = sbspace(&tp->t_inpcb->inp_socket->so_rcv);
            // The window field has 16 bits, so the value must fit after the shift by rcv_scale
            // when it is stored below.
            if (win > long(TCP_MAXWIN) << tp->rcv_scale)
                win = long(TCP_MAXWIN) << tp->rcv_scale;
        }
        ro = &tp->t_inpcb->inp_route;
    } else {
        ro = &sro;
        memset(ro, 0, sizeof *ro);
    }
    struct ip* ip;
    struct tcphdr* nth;
    if (m == nullptr) {
        MGETHDR(m, M_DONTWAIT, MT_HEADER);
        if (m == nullptr)
            return;
        m->m_data += max_linkhdr;
        memcpy(mtod(m, caddr_t), ipgen, sizeof(struct tcpiphdr));
        ip = mtod(m, struct ip*);
        nth = reinterpret_cast<struct tcphdr*>(ip + 1);
        flags = TH_ACK;
    } else {
        // Only the headers are sent back, so the rest of the chain goes.
        m_freem(m->m_next);
        m->m_next = nullptr;
        m->m_data = static_cast<caddr_t>(ipgen);
        ip = mtod(m, struct ip*);
        nth = reinterpret_cast<struct tcphdr*>(ip + 1);
        // With IP options the TCP header lies further on; it is moved up behind the plain 20 byte
        // IP header. The ranges can overlap, hence memmove.
        if (nth != th)
            memmove(nth, th, sizeof *nth);
        uint32_t a = ip->ip_dst;
        ip->ip_dst = ip->ip_src;
        ip->ip_src = a;
        u_short port = nth->th_dport;
        nth->th_dport = nth->th_sport;
        nth->th_sport = port;
    }
    int tlen = sizeof(struct tcpiphdr);
    m->m_len = tlen;
    m->m_pkthdr.len = tlen;
    m->m_pkthdr.rcvif = nullptr;
    ip->ip_vhl = IP_VHL_BORING;
    ip->ip_tos = 0;
    ip->ip_off = 0;
    ip->ip_sum = 0;
    ip->ip_p = IPPROTO_TCP;
    // Left in host order for ip_output, unlike the TCP fields below.
    ip->ip_len = tlen;
    ip->ip_ttl = IPDEFTTL;
    nth->th_seq = htonl(seq);
    nth->th_ack = htonl(ack);
    nth->th_off = 5 << 4;
    nth->th_flags = flags;
    nth->th_win = htons(u_short(tp ? win >> tp->rcv_scale : win));
    nth->th_urp = 0;
    // The TCP length is 40 - 20 = 20. This is only the seed; csum_flags and csum_data ask for the
    // sum to be completed and say where it belongs.
    nth->th_sum = u_short(tcp_pseudo(ip->ip_src, ip->ip_dst, tlen - sizeof(struct ip)));
    m->m_pkthdr.csum_flags = CSUM_TCP;
    m->m_pkthdr.csum_data = offsetof(struct tcphdr, th_sum);
    ip_output(m, nullptr, ro, 0, nullptr);
    // Only the temporary route is released; a connection's route stays with its inpcb.
    if (ro == &sro && sro.ro_rt)
        rtfree(sro.ro_rt);
}

struct tcpcb* tcp_drop(struct tcpcb* tp, int error) {
    struct socket* so = tp->t_inpcb->inp_socket;
    if (TCPS_HAVERCVDSYN(tp->t_state)) {
        // Set before tcp_output, which picks the flags by state and sends a reset for a closed
        // one.
        tp->t_state = TCPS_CLOSED;
        tcp_output(tp);
        tcpstat.tcps_drops++;
    } else {
        tcpstat.tcps_conndrops++;
    }
    // An error noted earlier by tcp_notify tells the user more than a plain timeout.
    if (error == osErrTimedOut && tp->t_softerror)
        error = tp->t_softerror;
    so->so_error = error;
    return tcp_close(tp);
}

namespace {
// Zero stands for no value yet: 0 and 300 give 300, while 100 and 300 give 200.
u_long averaged(u_long old, u_long value) { return old ? (old + value) / 2 : value; }

// Keeps what the connection learned about the path in its route.
void saveRouteMetrics(struct tcpcb* tp, struct rtentry* rt) {
    u_long locks = rt->rt_rmx.rmx_locks;
    // t_srtt counts ticks times TCP_RTT_SCALE; this converts it to the route's microseconds.
    // Locked metrics are left alone.
    u_long unitsPerTick = rttUnit / (hz * TCP_RTT_SCALE);
    if (!(locks & RTV_RTT)) {
        rt->rt_rmx.rmx_rtt = averaged(rt->rt_rmx.rmx_rtt, u_long(tp->t_srtt) * unitsPerTick);
        tcpstat.tcps_cachedrtt++;
    }
    if (!(locks & RTV_RTTVAR)) {
        u_long var = u_long(tp->t_rttvar) * (rttUnit / (hz * TCP_RTTVAR_SCALE));
        rt->rt_rmx.rmx_rttvar = averaged(rt->rt_rmx.rmx_rttvar, var);
        tcpstat.tcps_cachedrttvar++;
    }
    // A threshold still at its initial value was never lowered, so there is nothing to learn from
    // it.
    if (!(locks & RTV_SSTHRESH) && tp->snd_ssthresh < u_long(TCP_MAXWIN) << TCP_MAX_WINSHIFT) {
        // Rounds to whole segments, at least two, and counts headers too. For 15000 and a segment
        // of 1460: 15730 / 1460 is 10, and 10 * 1500 stores 15000.
        u_long segments = (tp->snd_ssthresh + tp->t_maxseg / 2) / tp->t_maxseg;
        if (segments < 2)
            segments = 2;
        u_long bytes = segments * (tp->t_maxseg + sizeof(struct tcpiphdr));
        rt->rt_rmx.rmx_ssthresh = averaged(rt->rt_rmx.rmx_ssthresh, bytes);
        tcpstat.tcps_cachedssthresh++;
    }
}
}  // namespace

// Frees everything the connection holds and returns null, so callers can write tp = tcp_close(tp).
// Neither tp nor its inpcb may be used afterwards.
struct tcpcb* tcp_close(struct tcpcb* tp) {
    struct inpcb* inp = tp->t_inpcb;
    struct socket* so = inp->inp_socket;
    // First, because a callout that fired later would work on a released block.
    tcp_canceltimers(tp);
    struct rtentry* rt = inp->inp_route.ro_rt;
    if (rt && tp->t_rttupdated >= rttSamplesToSave) {
        auto* key = reinterpret_cast<struct sockaddr_in*>(rt_key(rt));
        // A route whose destination is the wildcard address serves many hosts, so one path's
        // figures would mislead the others.
        if (key->sin_addr != INADDR_ANY)
            saveRouteMetrics(tp, rt);
    }
    if ((tp->t_flags & TF_LQ_OVERFLOW) && rt && rt->rt_rmx.rmx_rtt == 0)
        rt->rt_flags |= RTF_DELCLONE;
    tcp_freereass(tp);
    if (tp->t_template)
        m_free(tp->t_template);
    tp->t_template = nullptr;
    // Cleared before the detach, so that code which tests intotcpcb finds no block.
    inp->inp_ppcb = nullptr;
    soisdisconnected(so);
    in_pcbdetach(inp);
    tcpstat.tcps_closed++;
    return nullptr;
}

void tcp_freereass(struct tcpcb* tp) {
    while (struct tseg_qent* q = LIST_FIRST(&tp->t_segq)) {
        LIST_REMOVE(q, tqe_q);
        m_freem(q->tqe_m);
        free(q, M_TSEGQ);
    }
}

// Gives up queued segments to regain memory. No data is lost for good: rcv_nxt has not passed
// them, so the peer still has to send them again.
void tcp_drain(void) {
    if (!do_tcpdrain)
        return;
    for (struct inpcb* inp = LIST_FIRST(tcbinfo.listhead); inp; inp = LIST_NEXT(inp, inp_list))
        if (struct tcpcb* tp = intotcpcb(inp))
            tcp_freereass(tp);
}

void tcp_notify(struct inpcb* inp, int error) {
    struct tcpcb* tp = intotcpcb(inp);
    struct socket* so = inp->inp_socket;
    // Routing trouble may pass, so an established connection carries on and relies on its
    // retransmissions.
    if (tp->t_state == TCPS_ESTABLISHED &&
        (error == osErrHostUnreachable || error == osErrNetworkUnreachable || error == osErrHostDown))
        return;
    // While connecting, a second error after more than three retransmissions is reported to the
    // user; before that it is only remembered in t_softerror.
    if (tp->t_state < TCPS_ESTABLISHED && tp->t_rxtshift > 3 && tp->t_softerror)
        so->so_error = error;
    else
        tp->t_softerror = error;
    sorwakeup(so);
    sowwakeup(so);
}

// Falls back to one segment in flight, as at the start of slow start.
void tcp_quench(struct inpcb* inp, int) {
    struct tcpcb* tp = intotcpcb(inp);
    if (tp)
        tp->snd_cwnd = tp->t_maxseg;
}

void tcp_ctlinput(int cmd, struct sockaddr* sa, void* vip) {
    // cmd indexes the error map below, so it is checked first.
    if (cmd < 0 || cmd >= inetctlerrmapSize)
        return;
    void (*notify)(struct inpcb*, int) = tcp_notify;
    bool redirect = cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST;
    if (cmd == PRC_QUENCH)
        notify = tcp_quench;
    else if (cmd == PRC_MSGSIZE)
        notify = tcp_mtudisc;
    else if (!redirect && get_inetctlerrmap()[cmd] == 0)
        return;
    auto* ip = static_cast<struct ip*>(vip);
    if (ip == nullptr) {
        // Without a quoted packet there are no ports to match, so zeros are passed as wildcards.
        in_pcbnotify(&tcb, sa, 0, INADDR_ANY, 0, cmd, notify);
        return;
    }
    // The quoted segment: our own, so its source port is ours.
    auto* th = reinterpret_cast<struct tcphdr*>(reinterpret_cast<caddr_t>(ip) + (IP_VHL_HL(ip->ip_vhl) << 2));
    in_pcbnotify(&tcb, sa, th->th_dport, ip->ip_src, th->th_sport, cmd, notify);
}

// Returns the cached route while it is up and otherwise looks up a new one. The result can be
// null, or a route that is down if no foreign address is set, so callers must check.
struct rtentry* tcp_rtlookup(struct inpcb* inp) {
    struct route* ro = &inp->inp_route;
    struct rtentry* rt = ro->ro_rt;
    if (rt == nullptr || !(rt->rt_flags & RTF_UP)) {
        if (inp->inp_faddr != INADDR_ANY) {
            struct sockaddr_in dst = in_sockaddr(inp->inp_faddr);
            memcpy(&ro->ro_dst, &dst, sizeof dst);
            rtalloc(ro);
            rt = ro->ro_rt;
        }
    }
    return rt;
}

// Shrinks the segment size to a lowered path MTU and resends from the oldest unacknowledged byte.
void tcp_mtudisc(struct inpcb* inp, int) {
    struct tcpcb* tp = intotcpcb(inp);
    if (tp == nullptr)
        return;
    struct rtentry* rt = tcp_rtlookup(inp);
    struct socket* so = inp->inp_socket;
    if (rt == nullptr || rt->rt_rmx.rmx_mtu == 0) {
        tp->t_maxopd = tp->t_maxseg = tcp_mssdflt;
        return;
    }
    int offered = tcp_offered_mss(rt);
    // An MTU of 1400 leaves 1360 after 40 bytes of headers.
    int mss = int(rt->rt_rmx.rmx_mtu) - int(sizeof(struct tcpiphdr));
    if (offered)
        mss = min(mss, offered);
    // The size only shrinks here. A negative mss turns into a huge unsigned number and also
    // returns.
    if (u_int(mss) >= tp->t_maxopd)
        return;
    // t_maxopd includes the options, t_maxseg does not.
    tp->t_maxopd = mss;
    mss -= tcp_option_room(tp);
    // Whole clusters are cheaper to fill: with clusters of 2048, 8960 becomes 8192.
    if (mss > MCLBYTES)
        mss &= ~(MCLBYTES - 1);
    if (u_long(mss) > so->so_snd.sb_hiwat)
        mss = so->so_snd.sb_hiwat;
    tp->t_maxseg = mss;
    tcpstat.tcps_mturesent++;
    // Stops the running measurement, since an ACK could not tell the resent data from the first
    // copy.
    tp->t_rtttime = 0;
    tp->snd_nxt = tp->snd_una;
    tcp_output(tp);
}

struct rmxp_tao* tcp_gettaocache(struct inpcb* inp) {
    struct rtentry* rt = tcp_rtlookup(inp);
    if (rt == nullptr || !(rt->rt_flags & RTF_UP) || !(rt->rt_flags & RTF_HOST))
        return nullptr;
    return rmx_taop(rt->rt_rmx);
}

void tcp_cleartaocache(void) {}

int tcp_offered_mss(struct rtentry* rt) { return rmx_taop(rt->rt_rmx)->tao_mssopt; }

// Timestamps take up room only if both sides asked for them; the size includes padding.
int tcp_option_room(struct tcpcb* tp) {
    constexpr u_int both = TF_REQ_TSTMP | TF_RCVD_TSTMP;
    return (tp->t_flags & both) == both ? TCPOLEN_TSTAMP_APPA : 0;
}

