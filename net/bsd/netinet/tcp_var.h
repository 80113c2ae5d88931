// TCP's records inside "InetProtos": the control block, the zone item that
// carries it with its control block and callouts, the counters, the
// reassembly entry and the constants of this configuration.
#pragma once
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/netinet/ip_output.h"
#include "net/bsd/netinet/tcp.h"
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/protosw.h"

struct mbuf;
struct socket;
struct sockopt;

// One out-of-order segment waiting for the data in front of it.
struct tseg_qent {
    LIST_ENTRY(tseg_qent) tqe_q;
    int tqe_len;
    struct tcphdr* tqe_th;
    struct mbuf* tqe_m;
};
LIST_HEAD(tsegqe_head, tseg_qent);

// Connection states.
#define TCPS_CLOSED 0
#define TCPS_LISTEN 1
#define TCPS_SYN_SENT 2
#define TCPS_SYN_RECEIVED 3
#define TCPS_ESTABLISHED 4
#define TCPS_CLOSE_WAIT 5
#define TCPS_FIN_WAIT_1 6
#define TCPS_CLOSING 7
#define TCPS_LAST_ACK 8
#define TCPS_FIN_WAIT_2 9
#define TCPS_TIME_WAIT 10
#define TCP_NSTATES 11
#define TCPS_HAVERCVDSYN(s) ((s) >= TCPS_SYN_RECEIVED)
#define TCPS_HAVEESTABLISHED(s) ((s) >= TCPS_ESTABLISHED)
#define TCPS_HAVERCVDFIN(s) ((s) >= TCPS_TIME_WAIT)

// Control-block flags.
#define TF_ACKNOW 0x1
#define TF_NODELAY 0x4
#define TF_NOOPT 0x8
#define TF_SENTFIN 0x10
#define TF_REQ_SCALE 0x20
#define TF_RCVD_SCALE 0x40
#define TF_REQ_TSTMP 0x80
#define TF_RCVD_TSTMP 0x100
#define TF_NEEDSYN 0x400
#define TF_NEEDFIN 0x800
#define TF_NOPUSH 0x1000
#define TF_REQ_CC 0x2000
#define TF_RCVD_CC 0x4000
#define TF_SENDCCNEW 0x8000
#define TF_MORETOCOME 0x10000
#define TF_LQ_OVERFLOW 0x20000

// Out-of-band flags.
#define TCPOOB_HAVEDATA 0x01
#define TCPOOB_HADDATA 0x02

struct tcpcb {
    struct tsegqe_head t_segq;
    int t_dupacks;
    struct mbuf* t_template;
    struct callout* tt_rexmt;
    struct callout* tt_persist;
    struct callout* tt_keep;
    struct callout* tt_2msl;
    struct callout* tt_delack;
    struct inpcb* t_inpcb;
    int t_state;
    u_int t_flags;
    int t_force;
    tcp_seq snd_una;
    tcp_seq snd_max;
    tcp_seq snd_nxt;
    tcp_seq snd_up;
    tcp_seq snd_wl1;
    tcp_seq snd_wl2;
    tcp_seq iss;
    tcp_seq irs;
    tcp_seq rcv_nxt;
    tcp_seq rcv_adv;
    u_long rcv_wnd;
    tcp_seq rcv_up;
    u_long snd_wnd;
    u_long snd_cwnd;
    u_long snd_ssthresh;
    u_int t_maxopd;
    u_long t_rcvtime;
    u_long t_starttime;
    int t_rtttime;
    tcp_seq t_rtseq;
    int t_rxtcur;
    u_int t_maxseg;
    int t_srtt;
    int t_rttvar;
    int t_rxtshift;
    u_int t_rttmin;
    u_long t_rttupdated;
    u_long max_sndwnd;
    char t_oobflags;
    char t_iobc;
    int t_softerror;
    u_char snd_scale;
    u_char rcv_scale;
    u_char request_r_scale;
    u_char requested_s_scale;
    u_long ts_recent;
    u_long ts_recent_age;
    tcp_seq last_ack_sent;
    u_long cc_send;
    u_long cc_recv;
    u_long snd_cwnd_prev;
    u_long snd_ssthresh_prev;
    u_long t_badrxtwin;
    u_long t_reserved[5];  // keeps the zone item at its published size
};

#define intotcpcb(ip) (reinterpret_cast<struct tcpcb*>((ip)->inp_ppcb))
#define sototcpcb(so) (intotcpcb(sotoinpcb(so)))

// An item of the zone "tcpcb": PCB, control block and the five callouts.
struct inp_tp {
    struct inpcb inp;
    struct tcpcb tcb;
    struct callout inp_tp_rexmt, inp_tp_persist, inp_tp_keep, inp_tp_2msl, inp_tp_delack;
};

#if defined(__i386__)
static_assert(sizeof(struct inp_tp) == 516, "a tcpcb zone item is 516 bytes");
static_assert(sizeof(struct tseg_qent) == 20, "a reassembly entry is 20 bytes");
#endif

// The 61 counters, in their published order.
struct tcpstat {
    u_long tcps_connattempt, tcps_accepts, tcps_connects, tcps_drops, tcps_conndrops, tcps_closed;
    u_long tcps_segstimed, tcps_rttupdated, tcps_delack, tcps_timeoutdrop, tcps_rexmttimeo, tcps_persisttimeo;
    u_long tcps_keeptimeo, tcps_keepprobe, tcps_keepdrops;
    u_long tcps_sndtotal, tcps_sndpack, tcps_sndbyte, tcps_sndrexmitpack, tcps_sndrexmitbyte, tcps_sndacks;
    u_long tcps_sndprobe, tcps_sndurg, tcps_sndwinup, tcps_sndctrl;
    u_long tcps_rcvtotal, tcps_rcvpack, tcps_rcvbyte, tcps_rcvbadsum, tcps_rcvbadoff, tcps_rcvmemdrop;
    u_long tcps_rcvshort, tcps_rcvduppack, tcps_rcvdupbyte, tcps_rcvpartduppack, tcps_rcvpartdupbyte;
    u_long tcps_rcvoopack, tcps_rcvoobyte, tcps_rcvpackafterwin, tcps_rcvbyteafterwin, tcps_rcvafterclose;
    u_long tcps_rcvwinprobe, tcps_rcvdupack, tcps_rcvacktoomuch, tcps_rcvackpack, tcps_rcvackbyte;
    u_long tcps_rcvwinupd, tcps_pawsdrop, tcps_predack, tcps_preddat, tcps_pcbcachemiss;
    u_long tcps_cachedrtt, tcps_cachedrttvar, tcps_cachedssthresh, tcps_usedrtt, tcps_usedrttvar;
    u_long tcps_usedssthresh, tcps_persistdrop, tcps_badsyn, tcps_mturesent, tcps_listendrop;
};
#if defined(__i386__)
static_assert(sizeof(struct tcpstat) == 61 * 4, "61 counters");
#endif

// Round-trip estimator scaling.
#define TCP_RTT_SCALE 32
#define TCP_RTT_SHIFT 5
#define TCP_RTTVAR_SCALE 16
#define TCP_RTTVAR_SHIFT 4
#define TCP_DELTA_SHIFT 2
#define TCP_REXMTVAL(tp) int(\
    max((tp)->t_rttmin, u_int((((tp)->t_srtt >> (TCP_RTT_SHIFT - TCP_DELTA_SHIFT)) + (tp)->t_rttvar) >> TCP_DELTA_SHIFT)))

#define TCP_MAXRXTSHIFT 12
#define TCP_ISSINCR (122 * 1024)
#define TCP_MAXBACKOFF_SUM 511

// Timer values, in ticks, computed from the clock's rate at tcp_init.
struct tcp_timing {
    int keepinit, keepidle, keepintvl, maxpersistidle, msl, delacktime;
    int rexmt_initial, rexmt_min, rexmt_max, persmin, persmax;
};
extern struct tcp_timing tcp_timing;
extern int tcp_keepcnt;
extern int tcp_maxidle;
extern int tcp_backoff[TCP_MAXRXTSHIFT + 1];
extern int tcp_mssdflt;
extern u_long tcp_sendspace, tcp_recvspace;
extern int tcp_do_rfc1323, tcp_delack_enabled, tcprexmtthresh, path_mtu_discovery, tcp_lq_overflow;
extern int always_keepalive, do_tcpdrain;
extern int ss_fltsz, ss_fltsz_local;
extern int tcp_tcbhashsize;
extern tcp_seq tcp_iss;
extern struct tcpstat tcpstat;
extern struct inpcbhead tcb;
extern struct inpcbinfo tcbinfo;
extern const u_char tcp_outflags[TCP_NSTATES];
extern struct pr_usrreqs tcp_usrreqs;

// Allocation type of reassembly entries.
#define M_TSEGQ M_PCB

// The connection-count cache in a route's spare metrics; it also keeps the
// MSS the peer offered.
struct rmxp_tao {
    u_long tao_cc;
    u_long tao_ccsent;
    u_short tao_mssopt;
};
#define rmx_taop(r) (reinterpret_cast<struct rmxp_tao*>((r).rmx_filler))

// The one's complement sum (not complemented, in stored byte order) of the
// pseudo-header.
uint32_t tcp_pseudo(uint32_t src, uint32_t dst, int tcpLength);
// Option bytes every segment of the connection carries (12 with timestamps).
int tcp_option_room(struct tcpcb* tp);
// The peer's MSS cached in the route (0 when none).
int tcp_offered_mss(struct rtentry* rt);
struct rmxp_tao* tcp_gettaocache(struct inpcb* inp);
void tcp_cleartaocache(void);

// Control blocks (tcp_subr).
void tcp_init(void);
struct tcpcb* tcp_newtcpcb(struct inpcb* inp);
int tcp_attach(struct socket* so, struct proc* p);
struct mbuf* tcp_template(struct tcpcb* tp);
void tcp_respond(struct tcpcb* tp, void* ipgen, struct tcphdr* th, struct mbuf* m, tcp_seq ack, tcp_seq seq,
                 int flags);
struct tcpcb* tcp_drop(struct tcpcb* tp, int error);
struct tcpcb* tcp_close(struct tcpcb* tp);
void tcp_drain(void);
// Frees the reassembly queue.
void tcp_freereass(struct tcpcb* tp);
void tcp_notify(struct inpcb* inp, int error);
void tcp_quench(struct inpcb* inp, int error);
void tcp_mtudisc(struct inpcb* inp, int error);
struct rtentry* tcp_rtlookup(struct inpcb* inp);
void tcp_ctlinput(int cmd, struct sockaddr* sa, void* vip);

// Initial send sequences (tcp_iss). Advances the clock part by half (or a
// quarter of) a step.
void tcp_iss_step(int divisor);
// The initial send sequence of a connection: the clock part plus the keyed
// hash of its addresses and ports.
tcp_seq tcp_keyed_iss(const struct inpcb* inp);
// Mixes the board's variation into the key, until the key is fixed.
void tcp_iss_stir(void);
// Fixes the key (tests give a known one).
void tcp_iss_set_secret(const uint32_t key[4]);

// Timers (tcp_timer).
void tcp_canceltimers(struct tcpcb* tp);
void tcp_setpersist(struct tcpcb* tp);
void tcp_timer_delack(void* xtp);
void tcp_timer_rexmt(void* xtp);
void tcp_timer_persist(void* xtp);
void tcp_timer_keep(void* xtp);
void tcp_timer_2msl(void* xtp);
void tcp_slowtimo(void);

// Output, the estimator and the segment size (tcp_output, tcp_mss).
int tcp_output(struct tcpcb* tp);
void tcp_xmit_timer(struct tcpcb* tp, int rtt);
void tcp_mss(struct tcpcb* tp, int offer);
int tcp_mssopt(struct tcpcb* tp);

// Options found in a received segment.
struct tcpopt {
    u_long to_flags;
    u_long to_tsval;
    u_long to_tsecr;
};
#define TOF_TS 0x0001

// Input, reassembly and received options (tcp_reass). th_seq in host order.
void tcp_input(struct mbuf* m, int off, int proto);
int tcp_reass(struct tcpcb* tp, struct tcphdr* th, int* tlenp, struct mbuf* m);
void tcp_dooptions(struct tcpcb* tp, u_char* cp, int cnt, struct tcphdr* th, struct tcpopt* to);
void tcp_pulloutofband(struct socket* so, struct tcphdr* th, struct mbuf* m, int off);

// User requests on an existing control block and the socket options of
// level 6 (tcp_usrreq).
int tcp_ctloutput(struct socket* so, struct sockopt* sopt);
struct tcpcb* tcp_usrclosed(struct tcpcb* tp);
struct tcpcb* tcp_disconnect(struct tcpcb* tp);
int tcp_usr_attach(struct socket* so, int proto, struct proc* p);
int tcp_usr_detach(struct socket* so);
int tcp_usr_disconnect(struct socket* so);
int tcp_usr_abort(struct socket* so);
int tcp_usr_shutdown(struct socket* so);
int tcp_usr_rcvd(struct socket* so, int flags);
int tcp_usr_rcvoob(struct socket* so, struct mbuf* m, int flags);
// The requests that bind, listen, connect, accept, send and name a socket
// (tcp_usrreq_conn).
int tcp_connect(struct tcpcb* tp, struct sockaddr* nam, struct proc* p);
int tcp_usr_bind(struct socket* so, struct sockaddr* nam, struct proc* p);
int tcp_usr_listen(struct socket* so, struct proc* p);
int tcp_usr_connect(struct socket* so, struct sockaddr* nam, struct proc* p);
int tcp_usr_accept(struct socket* so, struct sockaddr** nam);
int tcp_usr_peeraddr(struct socket* so, struct sockaddr** nam);
int tcp_usr_sockaddr(struct socket* so, struct sockaddr** nam);
int tcp_usr_send(struct socket* so, int flags, struct mbuf* m, struct sockaddr* nam, struct mbuf* control,
                 struct proc* p);
