// The protocol switch and the user-request table of a protocol.
#pragma once
#include "net/bsd/sys/bsd_types.h"

// A table entry ties one protocol to the socket layer through function pointers: packets come in
// through pr_input, while a socket's calls go through the separate user-request table that
// pr_usrreqs points to. The socket is the first argument of each user request, so a protocol finds
// its own state from there. Flag bits in the entry tell the socket layer how the protocol behaves,
// and socketvar.h tests them directly. A protocol can fill requests it lacks with the shared pru_
// defaults.
struct domain;
struct mbuf;
struct sockaddr;
struct socket;
struct sockopt;
struct uio;
struct ifnet;
struct proc;
struct ucred;
struct sense_stat;

struct pr_usrreqs {
    int (*pru_abort)(struct socket* so);
    int (*pru_accept)(struct socket* so, struct sockaddr** nam);
    int (*pru_attach)(struct socket* so, int proto, struct proc* p);
    int (*pru_bind)(struct socket* so, struct sockaddr* nam, struct proc* p);
    int (*pru_connect)(struct socket* so, struct sockaddr* nam, struct proc* p);
    int (*pru_connect2)(struct socket* so1, struct socket* so2);
    int (*pru_control)(struct socket* so, u_long cmd, caddr_t data, struct ifnet* ifp, struct proc* p);
    int (*pru_detach)(struct socket* so);
    int (*pru_disconnect)(struct socket* so);
    int (*pru_listen)(struct socket* so, struct proc* p);
    int (*pru_peeraddr)(struct socket* so, struct sockaddr** nam);
    int (*pru_rcvd)(struct socket* so, int flags);
    int (*pru_rcvoob)(struct socket* so, struct mbuf* m, int flags);
    int (*pru_send)(struct socket* so, int flags, struct mbuf* m, struct sockaddr* addr, struct mbuf* control,
                    struct proc* p);
    int (*pru_sense)(struct socket* so, struct sense_stat* sb);
    int (*pru_shutdown)(struct socket* so);
    int (*pru_sockaddr)(struct socket* so, struct sockaddr** nam);
    int (*pru_sosend)(struct socket* so, struct sockaddr* addr, struct uio* uio, struct mbuf* top,
                      struct mbuf* control, int flags, struct proc* p);
    int (*pru_soreceive)(struct socket* so, struct sockaddr** paddr, struct uio* uio, struct mbuf** mp0,
                         struct mbuf** controlp, int* flagsp);
    int (*pru_sopoll)(struct socket* so, int events, struct ucred* cred, struct proc* p);
};

struct protosw {
    short pr_type;
    struct domain* pr_domain;
    short pr_protocol;
    short pr_flags;
    void (*pr_input)(struct mbuf* m, int off, int proto);
    int (*pr_output)(struct mbuf*, struct socket*);
    void (*pr_ctlinput)(int, struct sockaddr*, void*);
    int (*pr_ctloutput)(struct socket*, struct sockopt*);
    // This one is untyped, so it can't be called without a cast. The typed requests are reached
    // through pr_usrreqs.
    void* pr_ousrreq;
    void (*pr_init)(void);
    void (*pr_fasttimo)(void);
    void (*pr_slowtimo)(void);
    void (*pr_drain)(void);
    struct pr_usrreqs* pr_usrreqs;
};

// The PR_ values are single bits of pr_flags and may be combined: 0x05 is PR_ATOMIC with
// PR_CONNREQUIRED. sosendallatonce tests the first, and sowriteable tests the second.
#define PR_ATOMIC 0x01
#define PR_ADDR 0x02
#define PR_CONNREQUIRED 0x04
#define PR_WANTRCVD 0x08
#define PR_RIGHTS 0x10
#define PR_IMPLOPCL 0x20

// Flags of the send request.
#define PRUS_OOB 0x1
#define PRUS_EOF 0x2
#define PRUS_MORETOCOME 0x4

#define PRC_NCMDS 24

// Both are rates per second, not periods: 2 gives a slow tick every 500 ms, and 5 gives a fast
// tick every 200 ms. Timers counted in ticks change length if these change.
#define PR_SLOWHZ 2
#define PR_FASTHZ 5

// The shared defaults of the user-request table.
int pru_accept_notsupp(struct socket* so, struct sockaddr** nam);
// The defaults have the exact signatures of their slots, so they can be stored in the table
// without a cast. A changed slot signature must be changed here too.
int pru_connect_notsupp(struct socket* so, struct sockaddr* nam, struct proc* p);
int pru_connect2_notsupp(struct socket* so1, struct socket* so2);
int pru_control_notsupp(struct socket* so, u_long cmd, caddr_t data, struct ifnet* ifp, struct proc* p);
int pru_listen_notsupp(struct socket* so, struct proc* p);
int pru_rcvd_notsupp(struct socket* so, int flags);
int pru_rcvoob_notsupp(struct socket* so, struct mbuf* m, int flags);
int pru_sense_null(struct socket* so, struct sense_stat* sb);

// What pru_sense_null fills: the block size of the status record.
struct sense_stat {
    long st_blksize;
};

#if defined(__i386__)
// The first three fields and the padding after pr_type take 12 bytes, and nine 4-byte pointers
// follow, which puts pr_usrreqs at 48 and the end at 52.
static_assert(sizeof(struct protosw) == 52, "a protocol switch entry is 52 bytes");
static_assert(offsetof(struct protosw, pr_usrreqs) == 48, "the user requests come last");
static_assert(sizeof(struct pr_usrreqs) == 20 * 4, "20 user requests");
#endif
