// The socket record, its buffers and the socket layer's functions.
#pragma once
#include "net/bsd/sys/bsd_queue.h"
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/socket.h"

// A socket holds a receive and a send buffer, each a chain of mbufs with counters, plus its
// protocol entry, its state bits and the queues of connections waiting on it. The macros keep the
// counters in step with the chain and derive from them the free space and whether the socket is
// readable or writeable. Code that changes a buffer accounts for the mbuf and then uses the
// wake-up macros, which go on to sowakeup only when a notify flag is set. The locks and flags are
// plain fields, so callers must keep updates from overlapping.
struct mbuf;
struct protosw;
struct vm_zone;
struct sockaddr;

// The socket driver's identity: every socket carries these credentials.
struct ucred {
    u_short cr_ref;
    int cr_uid;
    short cr_ngroups;
    // At most 16 groups fit, and cr_ngroups tells how many entries are in use.
    int cr_groups[16];
    struct uidinfo* cr_uidinfo;
};
struct pcred {
    struct ucred* pc_ucred;
    int p_ruid;
    int p_rgid;
};
struct proc {
    struct pcred* p_cred;
    struct ucred* p_ucred;
    rlim_t p_sbsize;  // socket-buffer limit of the account
};
#define RLIM_INFINITY ((rlim_t)0x7FFFFFFFFFFFFFFFLL)

struct selinfo {
    int sel_pid;
    void* sel_note;  // kernel-event notes
    short sel_flags;
};

struct sockbuf {
    // Two separate measures limit a buffer: sb_cc counts data bytes against sb_hiwat, and sb_mbcnt
    // counts the storage behind them against sb_mbmax. The second stops a run of nearly empty
    // mbufs from using far more memory than its data suggests.
    u_long sb_cc;
    u_long sb_hiwat;
    u_long sb_mbcnt;
    u_long sb_mbmax;
    // Signed, because sowriteable compares it with sbspace, which can be negative.
    long sb_lowat;
    struct mbuf* sb_mb;
    struct selinfo sb_sel;
    short sb_flags;
    short sb_timeo;
};

#define SB_LOCK 0x01
#define SB_WANT 0x02
#define SB_WAIT 0x04
#define SB_SEL 0x08
#define SB_ASYNC 0x10
#define SB_UPCALL 0x20
#define SB_NOINTR 0x40
#define SB_AIO 0x80
#define SB_KNOTE 0x100
// Every kind of interested party in one mask: a sleeper, a poller, a signal, an upcall,
// asynchronous I/O or an event note. A new kind must be added here, or sb_notify will report
// nobody and its wake-up will be skipped.
#define SB_NOTIFY (SB_WAIT | SB_SEL | SB_ASYNC | SB_UPCALL | SB_AIO | SB_KNOTE)

struct accept_filter {
    // The same 16 bytes as af_name in struct accept_filter_arg, so a name of up to 15 characters
    // fits with its terminator in both.
    char accf_name[16];
    // It has the same signature as so_upcall, so a filter's callback can be stored there without a
    // cast.
    void (*accf_callback)(struct socket* so, void* arg, int waitflag);
    void* (*accf_create)(struct socket* so, char* arg);
    void (*accf_destroy)(struct socket* so);
    // The link lies inside the filter, so a filter can be on one list at a time and must stay in
    // memory while it is linked.
    SLIST_ENTRY(accept_filter) accf_next;
};

struct so_accf {
    struct accept_filter* so_accept_filter;
    void* so_accept_filter_arg;
    char* so_accept_filter_str;
};

TAILQ_HEAD(socketq, socket);
TAILQ_HEAD(aiojobq, aiocblist);

struct socket {
    struct vm_zone* so_zone;
    short so_type;
    short so_options;
    short so_linger;
    short so_state;
    void* so_pcb;
    struct protosw* so_proto;
    struct socket* so_head;
    struct socketq so_incomp;
    struct socketq so_comp;
    // This single link serves whichever queue the socket is on, so it must leave so_incomp before
    // it is put on so_comp. Being on both would corrupt the links.
    TAILQ_ENTRY(socket) so_list;
    short so_qlen;
    short so_incqlen;
    short so_qlimit;
    short so_timeo;
    u_short so_error;
    int so_wakeposted;  // a sock_wake_async signal is outstanding
    u_long so_oobmark;
    struct aiojobq so_aiojobq;
    struct sockbuf so_rcv;
    struct sockbuf so_snd;
    void (*so_upcall)(struct socket* so, void* arg, int waitflag);
    int so_sd;  // the "BsdSock" descriptor, -1 once closed
    struct ucred* so_cred;
    u_quad_t so_gencnt;
    void* so_emuldata;
    struct so_accf* so_accf;
};

// State.
#define SS_NOFDREF 0x0001
#define SS_ISCONNECTED 0x0002
#define SS_ISCONNECTING 0x0004
#define SS_ISDISCONNECTING 0x0008
#define SS_CANTSENDMORE 0x0010
#define SS_CANTRCVMORE 0x0020
#define SS_RCVATMARK 0x0040
#define SS_NBIO 0x0100
#define SS_ASYNC 0x0200
#define SS_ISCONFIRMING 0x0400
#define SS_INCOMP 0x0800
#define SS_COMP 0x1000
#define SS_ISDISCONNECTED 0x2000

// Poll events.
#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLRDNORM 0x0040
// The same bit as POLLOUT, so a caller can't ask for or be told of one without the other.
#define POLLWRNORM POLLOUT
#define POLLRDBAND 0x0080

enum sopt_dir { SOPT_GET = 0, SOPT_SET = 1 };

struct sockopt {
    int sopt_dir;
    int sopt_level;
    int sopt_name;
    void* sopt_val;
    size_t sopt_valsize;
    struct proc* sopt_p;
};

// The exported socket state for listing tools.
struct xsockbuf {
    // The counters come without the mbuf chain and the select record of struct sockbuf, which mean
    // nothing outside the stack.
    u_long sb_cc;
    u_long sb_hiwat;
    u_long sb_mbcnt;
    u_long sb_mbmax;
    long sb_lowat;
    short sb_flags;
    short sb_timeo;
};
struct xsocket {
    size_t xso_len;
    struct socket* xso_so;
    short so_type;
    short so_options;
    short so_linger;
    short so_state;
    void* so_pcb;
    int xso_protocol;
    int xso_family;
    short so_qlen;
    short so_incqlen;
    short so_qlimit;
    short so_timeo;
    u_short so_error;
    int so_pgid;
    u_long so_oobmark;
    struct xsockbuf so_rcv;
    struct xsockbuf so_snd;
    int so_uid;
};

#if defined(__i386__)
// Six words, a 12-byte select record and two shorts make 40. The two buffers thus fill 76 to 156,
// and the upcall pointer at 156 puts so_sd at 160. A field added before so_sd moves it and trips
// these checks.
static_assert(sizeof(struct sockbuf) == 40, "a socket buffer is 40 bytes");
static_assert(sizeof(struct socket) == 184, "a socket is 184 bytes");
static_assert(offsetof(struct socket, so_rcv) == 76 && offsetof(struct socket, so_snd) == 116, "socket layout");
static_assert(offsetof(struct socket, so_sd) == 160, "the descriptor index lies at 160");
static_assert(offsetof(struct socket, so_gencnt) == 168, "socket layout");
static_assert(sizeof(struct xsocket) == 100, "the exported socket is 100 bytes");
#endif

// Free space, negative when the buffer is over either limit (out-of-band
// data may take it there).
#define sbspace(sb) \
    ((long)imin((int)((sb)->sb_hiwat - (sb)->sb_cc), (int)((sb)->sb_mbmax - (sb)->sb_mbcnt)))
// Non-zero when a send must go to the protocol as one whole message and may not be split to suit
// the free space.
#define sosendallatonce(so) ((so)->so_proto->pr_flags & PR_ATOMIC)
// A closed receive side and a pending error count as readable too, since a read then returns at
// once instead of sleeping. On a listening socket, the first entry of so_comp is what makes it
// readable. A low-water mark of 0 makes the first test true even for an empty buffer.
#define soreadable(so)                                                                             \
    ((so)->so_rcv.sb_cc >= (u_long)(so)->so_rcv.sb_lowat || ((so)->so_state & SS_CANTRCVMORE) || \
     TAILQ_FIRST(&(so)->so_comp) || (so)->so_error)
// Free space is the smaller of the two margins. With sb_hiwat 8192, sb_cc 8000, sb_mbmax 65536 and
// sb_mbcnt 65500, the margins are 192 and 36, so sbspace gives 36 and a low-water mark of 2048 is
// not met. Space alone is not enough for a protocol that needs a connection. A closed send side or
// an error reports ready regardless, so that the caller learns of it.
#define sowriteable(so)                                                                              \
    ((sbspace(&(so)->so_snd) >= (so)->so_snd.sb_lowat &&                                           \
      (((so)->so_state & SS_ISCONNECTED) || ((so)->so_proto->pr_flags & PR_CONNREQUIRED) == 0)) || \
     ((so)->so_state & SS_CANTSENDMORE) || (so)->so_error)

// Accounting of an mbuf added to or taken from a buffer.
#define sballoc(sb, m)                                   \
    do {                                                 \
        (sb)->sb_cc += (m)->m_len;                       \
        (sb)->sb_mbcnt += MSIZE;                         \
        if ((m)->m_flags & M_EXT)                        \
            (sb)->sb_mbcnt += (m)->m_ext.ext_size;       \
    } while (0)
// This must subtract exactly what sballoc added, so it has to run before the mbuf is freed and
// with the same length and storage. An mbuf with 100 bytes in a 2048-byte external buffer takes
// 100 off sb_cc and MSIZE + 2048 off sb_mbcnt. Code that trims m_len while the mbuf is queued must
// lower sb_cc by the same amount itself; the counters are unsigned, so a mismatch can wrap them to
// a huge value.
#define sbfree(sb, m)                                    \
    do {                                                 \
        (sb)->sb_cc -= (m)->m_len;                       \
        (sb)->sb_mbcnt -= MSIZE;                         \
        if ((m)->m_flags & M_EXT)                        \
            (sb)->sb_mbcnt -= (m)->m_ext.ext_size;       \
    } while (0)

// The lock bit is cleared before the wake-up, so that a woken waiter finds the buffer free.
// SB_WANT is cleared as well, so a waiter that loses the race must set it again before it sleeps.
// The address of sb_flags is the sleep channel, and a waiter must sleep on that same address. The
// macro doesn't check who holds the lock, so only the holder may use it.
#define sbunlock(sb)                                     \
    do {                                                 \
        (sb)->sb_flags &= ~SB_LOCK;                      \
        if ((sb)->sb_flags & SB_WANT) {                  \
            (sb)->sb_flags &= ~SB_WANT;                  \
            wakeup(&(sb)->sb_flags);                     \
        }                                                \
    } while (0)

// The argument is expanded more than once, so it must not have side effects. Add the data or set
// the state before this call, or the woken reader may find nothing changed and sleep again.
#define sorwakeup(so)                                    \
    do {                                                 \
        if (sb_notify(&(so)->so_rcv))                    \
            sowakeup((so), &(so)->so_rcv);               \
    } while (0)
#define sowwakeup(so)                                    \
    do {                                                 \
        if (sb_notify(&(so)->so_snd))                    \
            sowakeup((so), &(so)->so_snd);               \
    } while (0)
// The wake-up macros above may use this name before its definition because macros are expanded
// where they are used.
#define sb_notify(sb) (((sb)->sb_flags & SB_NOTIFY) != 0)

// Limits.
extern int maxsockets;
extern u_long sb_max;
extern u_quad_t so_gencnt;
extern struct vm_zone* socket_zone;
extern struct proc* sysp;

// Socket layer (the operations every caller reaches).
int socreate(int dom, struct socket** aso, int type, int proto, struct proc* p);
int sobind(struct socket* so, struct sockaddr* nam, struct proc* p);
int solisten(struct socket* so, int backlog, struct proc* p);
int soconnect(struct socket* so, struct sockaddr* nam, struct proc* p);
int soconnect2(struct socket* so1, struct socket* so2);
int sodisconnect(struct socket* so);
int soaccept(struct socket* so, struct sockaddr** nam);
int soshutdown(struct socket* so, int how);
void sorflush(struct socket* so);
int soclose(struct socket* so);
int sosetopt(struct socket* so, struct sockopt* sopt);
int sogetopt(struct socket* so, struct sockopt* sopt);
void sohasoutofband(struct socket* so);
struct socket* soalloc(int waitok);
void sodealloc(struct socket* so);
// Each successful lock must be released with sbunlock, on error paths too, or later users of the
// buffer will wait for it.
int sb_lock(struct sockbuf* sb);
int sbwait(struct sockbuf* sb);
void sbrelease(struct sockbuf* sb, struct socket* so);
void sbappendrecord(struct sockbuf* sb, struct mbuf* m0);
void sbinsertoob(struct sockbuf* sb, struct mbuf* m0);
int sbappendcontrol(struct sockbuf* sb, struct mbuf* m0, struct mbuf* control);
void sbcompress(struct sockbuf* sb, struct mbuf* m, struct mbuf* n);
void sbdroprecord(struct sockbuf* sb);
struct mbuf* sbcreatecontrol(caddr_t p, int size, int type, int level);
void sbtoxsockbuf(struct sockbuf* sb, struct xsockbuf* xsb);
struct socket* sonewconn3(struct socket* head, int connstatus, struct proc* p);

// Accept filters.
int accept_filt_add(struct accept_filter* filt);
int accept_filt_del(char* name);
struct accept_filter* accept_filt_get(char* name);
int accept_filt_generic_mod_event(void* mod, int event, void* data);

// Socket groups.
void socket_group_init(void);
void socket_group_start(void);
int join_socket_group(struct socket* so, int group);
extern int socket_group;

// Kernel-event filters (present; nothing in this system calls them).
struct knote;
int filt_sorattach(struct knote* kn);
void filt_sordetach(struct knote* kn);
int filt_soread(struct knote* kn, long hint);
int filt_sowattach(struct knote* kn);
void filt_sowdetach(struct knote* kn);
int filt_sowrite(struct knote* kn, long hint);
int filt_solisten(struct knote* kn, long hint);

// Option-mbuf operations.
int soopt_getm(struct sockopt* sopt, struct mbuf** mp);
int soopt_mcopyin(struct sockopt* sopt, struct mbuf* m);
int soopt_mcopyout(struct sockopt* sopt, struct mbuf* m);

// "BsdSock": whether the socket's descriptor has an event mask, and the
// wake-up queue that sowakeup feeds (each socket at most once).
int sock_has_events(struct socket* so);
void sock_wake_post(struct socket* so);

// Domains.
struct domain;
extern struct domain* domains;
void net_add_domain(void* data);
void net_init_domain(struct domain* dp);
void domaininit(void* unused);
void domainstart(void* unused);
void init_maxsockets(void);
void uipc_domain_zero_statics(void);
void pffasttimo(void* arg);
void pfslowtimo(void* arg);
