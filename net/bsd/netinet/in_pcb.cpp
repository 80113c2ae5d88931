// Internet protocol control blocks: allocation and release. Binding,
// connecting and the lookups come with the transport protocols' input and
// output.
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

// Creates and destroys control blocks and keeps them on their protocol's list. in_pcballoc zeroes
// a block from the zone, stamps it with a new generation, links it at the head of the list and
// ties it to the socket in both directions; it has no port yet and is in no hash. in_pcbdetach
// reverses this: in_pcbremlists unlinks the block, then the socket, options, route and multicast
// options are let go before the block returns to its zone.
int in_pcballoc(struct socket* so, struct inpcbinfo* pcbinfo, struct proc*) {
    auto* inp = static_cast<struct inpcb*>(zalloci(pcbinfo->ipi_zone));
    if (inp == nullptr)
        return osErrNoBufferSpace;
    bzero(inp, sizeof *inp);
    inp->inp_gencnt = ++pcbinfo->ipi_gencnt;
    inp->inp_pcbinfo = pcbinfo;
    inp->inp_socket = so;
    struct inpcbhead* head = pcbinfo->listhead;
    inp->inp_list.le_next = head->lh_first;
    if (inp->inp_list.le_next)
        inp->inp_list.le_next->inp_list.le_prev = &inp->inp_list.le_next;
    head->lh_first = inp;
    inp->inp_list.le_prev = &head->lh_first;
    pcbinfo->ipi_count++;
    so->so_pcb = inp;
    return 0;
}

void in_pcbremlists(struct inpcb* inp) {
    inp->inp_gencnt = ++inp->inp_pcbinfo->ipi_gencnt;
    // Only a block with a local port can be in the hashes; a null le_prev marks a list it is not
    // on.
    if (inp->inp_lport) {
        struct inpcbport* phd = inp->phd_pcb;
        if (inp->inp_hash.le_prev) {
            if (inp->inp_hash.le_next)
                inp->inp_hash.le_next->inp_hash.le_prev = inp->inp_hash.le_prev;
            *inp->inp_hash.le_prev = inp->inp_hash.le_next;
        }
        if (inp->inp_portlist.le_prev) {
            if (inp->inp_portlist.le_next)
                inp->inp_portlist.le_next->inp_portlist.le_prev = inp->inp_portlist.le_prev;
            *inp->inp_portlist.le_prev = inp->inp_portlist.le_next;
        }
        // The port head is shared by the blocks on that port and goes with the last one.
        if (phd && phd->phd_pcblist.lh_first == nullptr) {
            if (phd->phd_hash.le_next)
                phd->phd_hash.le_next->phd_hash.le_prev = phd->phd_hash.le_prev;
            *phd->phd_hash.le_prev = phd->phd_hash.le_next;
            free(phd, M_TEMP);
        }
    }
    if (inp->inp_list.le_next)
        inp->inp_list.le_next->inp_list.le_prev = inp->inp_list.le_prev;
    *inp->inp_list.le_prev = inp->inp_list.le_next;
    inp->inp_pcbinfo->ipi_count--;
}

void in_pcbdetach(struct inpcb* inp) {
    struct socket* so = inp->inp_socket;
    struct inpcbinfo* ipi = inp->inp_pcbinfo;
    ipi->ipi_gencnt++;
    in_pcbremlists(inp);
    // sofree may release the socket, so its link to the block is cut first.
    so->so_pcb = nullptr;
    sofree(so);
    if (inp->inp_options)
        m_freem(inp->inp_options);
    struct rtentry* rt = inp->inp_route.ro_rt;
    if (rt) {
        // A clone marked for deletion goes with its last reference.
        if ((rt->rt_flags & (RTF_WASCLONED | RTF_DELCLONE)) == (RTF_WASCLONED | RTF_DELCLONE)) {
            // The count is dropped by hand: from 1 it reaches 0 and the clone leaves the routing
            // table, from 2 it just falls to 1.
            if (--rt->rt_refcnt <= 0) {
                rt->rt_flags &= ~RTF_UP;
                rtrequest(RTM_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt), int(rt->rt_flags), nullptr);
            }
        } else {
            rtfree(rt);
        }
    }
    ip_freemoptions(inp->inp_moptions);
    inp->inp_vflag = 0;
    zfreei(ipi->ipi_zone, inp);
}
