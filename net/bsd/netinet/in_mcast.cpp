// Internet multicast memberships of interfaces: one record per group and
// interface on top of the link layer's counted membership.
#include "net/bsd/netinet/igmp_var.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"

// Keeps one in_multi record per group and interface, tied to the link layer's counted ifmultiaddr
// through ifma_protospec. in_addmulti takes a link-layer reference first and creates a record only
// for a membership that has none, so repeated joins share it. in_delmulti removes the record with
// the last reference. The records sit on the in_multihead list, which is changed under splnet.
struct in_multihead in_multihead;

struct in_multi* in_addmulti(uint32_t group, struct ifnet* ifp) {
    unsigned s = splnet();
    struct sockaddr_in sin = in_sockaddr(group);
    struct ifmultiaddr* ifma = nullptr;
    if (if_addmulti(ifp, sintosa(&sin), &ifma) != 0 || ifma == nullptr) {
        splx(s);
        return nullptr;
    }
    // The link layer counted another reference to an existing membership.
    if (ifma->ifma_protospec) {
        splx(s);
        return static_cast<struct in_multi*>(ifma->ifma_protospec);
    }
    auto* inm = static_cast<struct in_multi*>(malloc(sizeof(struct in_multi), M_IFMADDR, M_NOWAIT));
    if (inm == nullptr) {
        splx(s);
        return nullptr;
    }
    bzero(inm, sizeof *inm);
    inm->inm_addr = group;
    inm->inm_ifp = ifp;
    inm->inm_ifma = ifma;
    // From here on, another in_addmulti for the same membership finds this record and returns it
    // without a second igmp_joingroup.
    ifma->ifma_protospec = inm;
    inm->inm_link.le_next = in_multihead.lh_first;
    if (inm->inm_link.le_next)
        inm->inm_link.le_next->inm_link.le_prev = &inm->inm_link.le_next;
    in_multihead.lh_first = inm;
    inm->inm_link.le_prev = &in_multihead.lh_first;
    igmp_joingroup(inm);
    splx(s);
    return inm;
}

void in_delmulti(struct in_multi* inm) {
    struct ifmultiaddr* ifma = inm->inm_ifma;
    struct in_multi copy = {};
    unsigned s = splnet();
    if (ifma->ifma_refcount == 1) {
        // The copy outlives the free below, since igmp_leavegroup runs after if_delmulti; a null
        // inm_ifp in it means the record stays.
        copy = *inm;
        ifma->ifma_protospec = nullptr;
        if (inm->inm_link.le_next)
            inm->inm_link.le_next->inm_link.le_prev = inm->inm_link.le_prev;
        *inm->inm_link.le_prev = inm->inm_link.le_next;
        free(inm, M_IFMADDR);
    }
    if_delmulti(ifma->ifma_ifp, ifma->ifma_addr);
    if (copy.inm_ifp)
        igmp_leavegroup(&copy);
    splx(s);
}

void in_multi_zero_statics(void) { LIST_INIT(&in_multihead); }
