// The export table `sol` of "SockDomainReg": the socket services the
// protocols call, and the addresses of four of its variables.
#pragma once
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/ExportTable.h"

// Describes the socket layer's shared table in one list, from which macros generate the table's
// type, its instance and the calls through it. A driver runs sol_libinit first, which sets
// _sol_table, and then calls the services by their ordinary names. Function slots hold entry
// points, while data slots give access to the owner's variables, read through the get_ functions.
// Since the position in the table is the contract between separately built drivers, the order of
// the list matters as much as its contents.
struct domain;
struct protosw;

// SLOT takes an index, a return type, a name, the typed parameters and then the same parameters as
// bare arguments, so that a stub can both declare and forward the call. DATA takes an index, a
// type and a variable name. EMPTY holds position 27, which keeps so_gencnt at 28 and everything
// behind it in place. Changing a signature means changing both parenthesised lists together, and
// inserting an entry in the middle would shift the later slots for drivers built against the old
// order.
#define SOL_SLOTS(SLOT, EMPTY, DATA, X)                                                                      \
    SLOT(X, 0, struct sockaddr*, dup_sockaddr, (struct sockaddr * sa, int canwait), (sa, canwait))         \
    SLOT(X, 1, void, sowakeup, (struct socket * so, struct sockbuf * sb), (so, sb))                        \
    SLOT(X, 2, struct socket*, sonewconn, (struct socket * head, int connstatus), (head, connstatus))      \
    SLOT(X, 3, struct socket*, sodropablereq, (struct socket * head), (head))                              \
    SLOT(X, 4, void, soisconnected, (struct socket * so), (so))                                            \
    SLOT(X, 5, void, soisconnecting, (struct socket * so), (so))                                           \
    SLOT(X, 6, void, soisdisconnected, (struct socket * so), (so))                                         \
    SLOT(X, 7, void, soisdisconnecting, (struct socket * so), (so))                                        \
    SLOT(X, 8, void, sohasoutofband, (struct socket * so), (so))                                           \
    SLOT(X, 9, void, socantrcvmore, (struct socket * so), (so))                                            \
    SLOT(X, 10, void, socantsendmore, (struct socket * so), (so))                                          \
    SLOT(X, 11, int, soabort, (struct socket * so), (so))                                                 \
    SLOT(X, 12, void, sofree, (struct socket * so), (so))                                                  \
    SLOT(X, 13, void, sotoxsocket, (struct socket * so, struct xsocket * xso), (so, xso))                  \
    SLOT(X, 14, int, sooptcopyin, (struct sockopt * sopt, void* buf, size_t len, size_t minlen),           \
         (sopt, buf, len, minlen))                                                                         \
    SLOT(X, 15, int, sooptcopyout, (struct sockopt * sopt, void* buf, size_t len), (sopt, buf, len))       \
    SLOT(X, 16, int, soreserve, (struct socket * so, u_long sndcc, u_long rcvcc), (so, sndcc, rcvcc))      \
    SLOT(X, 17, int, sosend,                                                                               \
         (struct socket * so, struct sockaddr * addr, struct uio * uio, struct mbuf * top,                 \
          struct mbuf * control, int flags, struct proc* p),                                               \
         (so, addr, uio, top, control, flags, p))                                                          \
    SLOT(X, 18, int, soreceive,                                                                            \
         (struct socket * so, struct sockaddr * *psa, struct uio * uio, struct mbuf * *mp0,                \
          struct mbuf * *controlp, int* flagsp),                                                           \
         (so, psa, uio, mp0, controlp, flagsp))                                                            \
    SLOT(X, 19, int, sopoll, (struct socket * so, int events, struct ucred* cred, struct proc* p),         \
         (so, events, cred, p))                                                                            \
    SLOT(X, 20, int, sbreserve, (struct sockbuf * sb, u_long cc, struct socket * so, struct proc * p),     \
         (sb, cc, so, p))                                                                                  \
    SLOT(X, 21, void, sbappend, (struct sockbuf * sb, struct mbuf * m), (sb, m))                           \
    SLOT(X, 22, int, sbappendaddr,                                                                         \
         (struct sockbuf * sb, struct sockaddr * asa, struct mbuf * m0, struct mbuf * control),            \
         (sb, asa, m0, control))                                                                           \
    SLOT(X, 23, void, sbdrop, (struct sockbuf * sb, int len), (sb, len))                                   \
    SLOT(X, 24, void, sbflush, (struct sockbuf * sb), (sb))                                                \
    DATA(X, 25, int, maxsockets)                                                                           \
    DATA(X, 26, u_long, sb_max)                                                                            \
    EMPTY(X, 27)                                                                                           \
    DATA(X, 28, u_quad_t, so_gencnt)                                                                       \
    DATA(X, 29, struct domain*, domains)                                                                   \
    SLOT(X, 30, struct protosw*, pffindproto, (int family, int protocol, int type), (family, protocol, type)) \
    SLOT(X, 31, void, pfctlinput, (int cmd, struct sockaddr* sa), (cmd, sa))

// Makes `struct sol` from the list above. The owner's instance is generated from the same list, so
// type and contents follow one order; with 4-byte pointers the 32 entries take 128 bytes.
EXPORT_DATA_TABLE_TYPE(sol, SOL_SLOTS)

#if defined(__i386__)
static_assert(sizeof(struct sol) == 32 * 4, "sol has 32 slots");
#endif

// The owner's table, and the caller's pointer to it (set by sol_libinit).
extern const struct sol sol;
// In the owner this already points at its own `sol` from static initialisation, and sol_libinit
// merely sets it again. Other drivers must call sol_libinit before using a service or a getter.
extern const struct sol* _sol_table;
// Binds the caller to "SockDomainReg" (prints "no SockDomainReg\n" when absent).
void sol_libinit();
// The four variables, read through their slots.
int get_maxsockets();
// Returns the value at the time of the call, so a copy kept by the caller does not follow later
// changes.
u_long get_sb_max();
// This is the global counter, distinct from the so_gencnt field of a single socket, which event
// delivery compares.
u_quad_t get_so_gencnt();
// Returns the owner's own list head, not a copy of the list, so the domains reached through it are
// shared.
struct domain* get_domains();
