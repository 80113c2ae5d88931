// The export table `nf` of "RoutingTable": the routing table, the radix
// tree and the interface layer, reached by the other stack drivers through
// the stubs of `netfunc`.
#pragma once
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/socket.h"
#include "net/bsd/sys/ExportTable.h"

// Lists once, in slot order, the functions and the one data item that a table shares between the
// stack's drivers, and declares what a caller needs to reach them. NF_SLOTS is the single list,
// and EXPORT_DATA_TABLE_TYPE makes struct nf from it, so the layout follows the list. A caller
// first runs net_libinit, which sets _nf_table. Slot 10 holds data and not a function, so it is
// reached through get_rt_tables, whose result has to be tested against 0. The structs are only
// declared here because the signatures pass them by pointer alone.
struct ifaddr;
struct ifmultiaddr;
struct ifnet;
struct ifnethead;
struct ifqueue;
struct mbuf;
struct proc;
// Slot 12 has the signature of _rn_addroute in radix.cpp, which uses treenodes as an array of two
// nodes: one for the leaf and one for an internal node. The plain pointer in the slot's type does
// not show this, so a caller has to know it.
struct radix_node;
struct radix_node_head;
struct route;
struct rt_addrinfo;
struct rtentry;
struct socket;
// A handler takes no argument, so it is not told which number it was registered under or which
// queue to serve. Slot 33 takes the handler together with its number and queue.
typedef void (*netisr_t)(void);

// A SLOT entry gives the slot number, return type, name, parameter list and the same parameters as
// bare arguments, so one expansion can declare a function and another can forward a call to it.
// The two lists must agree in count and order. DATA gives just a number, type and name, and X is
// handed through to each entry. The numbers run from 0 to 36 without a gap. Caller and owner must
// be built from the same list, since a slot's position is what ties a call to its function.
#define NF_SLOTS(SLOT, EMPTY, DATA, X)                                                                        \
    SLOT(X, 0, int, rtinit, (struct ifaddr * ifa, int cmd, int flags), (ifa, cmd, flags))                    \
    SLOT(X, 1, void, rtalloc, (struct route * ro), (ro))                                                     \
    SLOT(X, 2, void, rtalloc_ign, (struct route * ro, u_long ignflags), (ro, ignflags))                      \
    SLOT(X, 3, struct rtentry*, rtalloc1, (struct sockaddr * dst, int report, u_long ignflags),              \
         (dst, report, ignflags))                                                                            \
    SLOT(X, 4, void, rtfree, (struct rtentry * rt), (rt))                                                    \
    SLOT(X, 5, int, rtrequest,                                                                               \
         (int req, struct sockaddr* dst, struct sockaddr* gateway, struct sockaddr* netmask, int flags,      \
          struct rtentry** ret_nrt),                                                                         \
         (req, dst, gateway, netmask, flags, ret_nrt))                                                       \
    SLOT(X, 6, void, rtredirect,                                                                             \
         (struct sockaddr * dst, struct sockaddr * gateway, struct sockaddr * netmask, int flags,            \
          struct sockaddr* src, struct rtentry** rtp),                                                       \
         (dst, gateway, netmask, flags, src, rtp))                                                           \
    SLOT(X, 7, int, rtioctl, (u_long req, caddr_t data, struct proc * p), (req, data, p))                    \
    SLOT(X, 8, void, rt_missmsg, (int type, struct rt_addrinfo* rtinfo, int flags, int error),               \
         (type, rtinfo, flags, error))                                                                       \
    SLOT(X, 9, int, rt_setgate, (struct rtentry * rt0, struct sockaddr * dst, struct sockaddr * gate),       \
         (rt0, dst, gate))                                                                                   \
    DATA(X, 10, struct radix_node_head*, rt_tables)                                                          \
    SLOT(X, 11, int, rn_inithead, (void** head, int off), (head, off))                                       \
    SLOT(X, 12, struct radix_node*, rn_addroute,                                                             \
         (void* v_arg, void* n_arg, struct radix_node_head* head, struct radix_node* treenodes),             \
         (v_arg, n_arg, head, treenodes))                                                                    \
    SLOT(X, 13, struct radix_node*, rn_match, (void* v_arg, struct radix_node_head* head), (v_arg, head))    \
    SLOT(X, 14, void, if_attach, (struct ifnet * ifp), (ifp))                                                \
    SLOT(X, 15, int, if_addmulti, (struct ifnet * ifp, struct sockaddr * sa, struct ifmultiaddr * *retifma), \
         (ifp, sa, retifma))                                                                                 \
    SLOT(X, 16, int, if_allmulti, (struct ifnet * ifp, int onswitch), (ifp, onswitch))                       \
    SLOT(X, 17, int, if_delmulti, (struct ifnet * ifp, struct sockaddr * sa), (ifp, sa))                     \
    SLOT(X, 18, struct ifnet*, ifunit, (const char* name), (name))                                           \
    SLOT(X, 19, struct ifaddr*, ifa_ifwithaddr, (struct sockaddr * addr), (addr))                            \
    SLOT(X, 20, struct ifaddr*, ifa_ifwithdstaddr, (struct sockaddr * addr), (addr))                         \
    SLOT(X, 21, struct ifaddr*, ifa_ifwithnet, (struct sockaddr * addr), (addr))                             \
    SLOT(X, 22, struct ifaddr*, ifa_ifwithroute, (int flags, struct sockaddr* dst, struct sockaddr* gateway), \
         (flags, dst, gateway))                                                                              \
    SLOT(X, 23, struct ifaddr*, ifaof_ifpforaddr, (struct sockaddr * addr, struct ifnet * ifp), (addr, ifp)) \
    SLOT(X, 24, void, ifafree, (struct ifaddr * ifa), (ifa))                                                 \
    SLOT(X, 25, struct ifmultiaddr*, ifmaof_ifpforaddr, (struct sockaddr * sa, struct ifnet * ifp), (sa, ifp)) \
    SLOT(X, 26, int, if_simloop, (struct ifnet * ifp, struct mbuf * m, int af, int hlen),                   \
         (ifp, m, af, hlen))                                                                                \
    SLOT(X, 27, int, ifioctl, (struct socket * so, u_long cmd, caddr_t data, struct proc * p),               \
         (so, cmd, data, p))                                                                                 \
    SLOT(X, 28, int, get_if_index, (void), ())                                                               \
    SLOT(X, 29, struct ifaddr**, get_ifnet_addrs, (void), ())                                                \
    SLOT(X, 30, struct ifnethead*, get_ifnet, (void), ())                                                    \
    SLOT(X, 31, struct ifnet*, get_loif, (void), ())                                                         \
    SLOT(X, 32, void, register_intrq, (int number, struct ifqueue* queue), (number, queue))                  \
    SLOT(X, 33, void, register_netisr, (int number, netisr_t handler, struct ifqueue* queue),                \
         (number, handler, queue))                                                                           \
    SLOT(X, 34, void, unregister_netisr, (int number), (number))                                             \
    SLOT(X, 35, void, setsoftnet, (void), ())                                                                \
    SLOT(X, 36, void, schednetisr, (int number), (number))

// On i386 the size check below expects 37 slots of 4 bytes, 148 bytes in all, so slot 10 takes up
// one pointer like the functions around it. Adding or removing an entry means changing the 37 as
// well. The check sees only the total: two entries that trade places leave the size at 148 and
// still compile, yet callers built with the old order would then reach the wrong function.
EXPORT_DATA_TABLE_TYPE(nf, NF_SLOTS)

#if defined(__i386__)
static_assert(sizeof(struct nf) == 37 * 4, "nf has 37 slots");
#endif

// The caller's pointer to the owner's table (set by net_libinit; 0 while
// "RoutingTable" is not published).
extern const struct nf* _nf_table;
// Binds the caller to "RoutingTable".
void net_libinit();
// Slot 10: the routing tables by address family (0 while unbound).
struct radix_node_head** get_rt_tables();
