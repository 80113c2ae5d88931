// The export table `ipv4_funcs` of "IPv4Drv": the network layer's entries and
// data, reached by the other stack drivers through plain-name stubs.
#pragma once
#include <stdint.h>
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/in.h"
#include "net/bsd/sys/ExportTable.h"

// Declares a fixed, numbered table of network-layer functions and data that a caller in another
// driver uses through the pointer _ipv4_funcs_table. One macro list describes the slots, and the
// table type is generated from it, so each slot's number, signature and argument list are written
// in one place. A caller first runs inet_libinit to bind, then calls the entries by their plain
// names or takes the two data slots through their accessors. While the owner is not published the
// pointer and both accessors give 0, so binding has to come before use.
struct ifaddr;
struct ifnet;
struct in_ifaddr;
struct in_ifaddrhead;
struct inpcb;
struct ip;
struct ip_moptions;
struct mbuf;
struct proc;
struct route;
struct rtentry;
struct sockaddr;
struct socket;
struct sockopt;

// A slot's number is its place in the table, so owner and callers must be built with the same
// order: inserting or moving an entry shifts those behind it. Each SLOT gives the number, return
// type, name, parameter list and the same parameters as bare arguments for forwarding; DATA gives
// the number, type and name of an object.
#define IPV4_FUNCS_SLOTS(SLOT, EMPTY, DATA, X)                                                                  \
    SLOT(X, 0, int, in_control,                                                                                \
         (struct socket * so, u_long cmd, caddr_t data, struct ifnet* ifp, struct proc* p),                   \
         (so, cmd, data, ifp, p))                                                                              \
    SLOT(X, 1, int, ip_output,                                                                                 \
         (struct mbuf * m, struct mbuf * opt, struct route * ro, int flags, struct ip_moptions* imo),          \
         (m, opt, ro, flags, imo))                                                                             \
    SLOT(X, 2, int, ip_ctloutput, (struct socket * so, struct sockopt * sopt), (so, sopt))                     \
    SLOT(X, 3, struct mbuf*, ip_srcroute, (void), ())                                                          \
    SLOT(X, 4, void, ip_stripoptions, (struct mbuf * m, struct mbuf * mopt), (m, mopt))                        \
    SLOT(X, 5, uint32_t, iptime, (void), ())                                                                   \
    SLOT(X, 6, void, ip_savecontrol, (struct inpcb * inp, struct mbuf * *mp, struct ip * ip, struct mbuf * m), \
         (inp, mp, ip, m))                                                                                     \
    SLOT(X, 7, void, ip_freemoptions, (struct ip_moptions * imo), (imo))                                       \
    SLOT(X, 8, void, icmp_error,                                                                               \
         (struct mbuf * n, int type, int code, uint32_t dest, struct ifnet* destifp),                          \
         (n, type, code, dest, destifp))                                                                       \
    SLOT(X, 9, void, in_ifscrub, (struct ifnet * ifp, struct in_ifaddr * ia), (ifp, ia))                       \
    SLOT(X, 10, void, in_ifadown, (struct ifaddr * ifa, int del), (ifa, del))                                  \
    SLOT(X, 11, int, in_localaddr, (struct in_addr in), (in))                                                  \
    SLOT(X, 12, int, in_broadcast, (struct in_addr in, struct ifnet * ifp), (in, ifp))                         \
    DATA(X, 13, struct in_ifaddrhead, in_ifaddrhead)                                                           \
    DATA(X, 14, u_char, inetctlerrmap)                                                                         \
    SLOT(X, 15, void, arp_ifinit, (struct ifnet * ifp, struct ifaddr * ifa), (ifp, ifa))                       \
    SLOT(X, 16, int, arpresolve,                                                                               \
         (struct ifnet * ifp, struct rtentry * rt, struct mbuf * m, struct sockaddr * dst, u_char * desten,    \
          struct rtentry * rt0),                                                                               \
         (ifp, rt, m, dst, desten, rt0))

// Expands the list into struct ipv4_funcs. With 4-byte pointers its 17 slots, 0 to 16, take 68
// bytes, which the assertion below holds fixed on i386.
EXPORT_DATA_TABLE_TYPE(ipv4_funcs, IPV4_FUNCS_SLOTS)

#if defined(__i386__)
static_assert(sizeof(struct ipv4_funcs) == 17 * 4, "ipv4_funcs has 17 slots");
#endif

// The caller's pointer to the owner's table (0 while "IPv4Drv" is not published).
extern const struct ipv4_funcs* _ipv4_funcs_table;
// Binds the caller to "IPv4Drv".
void inet_libinit();
// Slots 13 and 14: the interface-address list and the control-error map (0 while unbound).
struct in_ifaddrhead* get_in_ifaddrhead();
// The slot is declared with the element type u_char, while callers get a pointer to index; test it
// for 0 before reading an entry.
u_char* get_inetctlerrmap();
