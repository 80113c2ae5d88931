// The export table `infcns` of "IfNet": the Ethernet layer's entries, reached
// by the Ethernet glue through the stubs of `ifnetfunc`.
#pragma once
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/ExportTable.h"

struct ifnet;
struct mbuf;
struct ether_header;

#define INFCNS_SLOTS(SLOT, EMPTY, X)                                                                \
    SLOT(X, 0, void, ether_ifattach, (struct ifnet * ifp, int bpf), (ifp, bpf))                    \
    SLOT(X, 1, void, ether_ifdetach, (struct ifnet * ifp), (ifp))                                  \
    SLOT(X, 2, int, ether_ioctl, (struct ifnet * ifp, u_long cmd, caddr_t data), (ifp, cmd, data)) \
    SLOT(X, 3, void, ether_input, (struct ifnet * ifp, struct ether_header * eh, struct mbuf * m), (ifp, eh, m))

EXPORT_TABLE_TYPE(infcns, INFCNS_SLOTS)

#if defined(__i386__)
static_assert(sizeof(struct infcns) == 4 * 4, "infcns has 4 slots");
#endif

// The caller's pointer to the owner's table (0 while "IfNet" is not published).
extern const struct infcns* _infcns_table;
// Binds the caller to "IfNet".
void ifnetfunc_init();
