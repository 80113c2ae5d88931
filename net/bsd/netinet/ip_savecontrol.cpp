// The control messages a receiving socket asked for: the time of receipt,
// the destination address and the receiving interface.
#include <string.h>
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socket.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"

// Builds the chain of control mbufs that accompanies a received datagram. _ip_savecontrol tests
// the socket's and control block's flags in turn, controlMessage packs each item into its own
// mbuf, and append threads it onto the chain through a moving tail pointer. A message that cannot
// be built is left out without an error, and the others still follow.
int ip_defttl = IPDEFTTL;

namespace {
constexpr int SCM_TIMESTAMP = 2;
constexpr int linkAddressLimit = 87;

// One control message {length, level, type, data} in an mbuf, or null.
struct mbuf* controlMessage(const void* data, int size, int type, int level) {
    // Data is padded to 4 bytes in the mbuf, but cmsg_len counts only the real size: 5 bytes of
    // data take 8, giving m_len 20 and cmsg_len 17 with the 12-byte header.
    int aligned = (size + 3) & ~3;
    if (aligned + int(sizeof(struct cmsghdr)) > MLEN)
        return nullptr;
    struct mbuf* m = m_get(M_DONTWAIT, MT_CONTROL);
    if (m == nullptr)
        return nullptr;
    struct cmsghdr* cp = mtod(m, struct cmsghdr*);
    memcpy(cp + 1, data, size_t(size));
    m->m_len = int(sizeof(struct cmsghdr)) + aligned;
    cp->cmsg_len = u_int(sizeof(struct cmsghdr)) + u_int(size);
    cp->cmsg_level = level;
    cp->cmsg_type = type;
    return m;
}

// Appends a message at *mp and returns where the next one goes.
struct mbuf** append(struct mbuf** mp, struct mbuf* message) {
    *mp = message;
    // After a null message the slot stays the same, so the next message fills it and the chain has
    // no gap.
    return message ? &message->m_next : mp;
}
}  // namespace

void _ip_savecontrol(struct inpcb* inp, struct mbuf** mp, struct ip* ip, struct mbuf* m) {
    *mp = nullptr;
    if (inp->inp_socket->so_options & SO_TIMESTAMP) {
        struct timeval tv;
        microtime(&tv);
        mp = append(mp, controlMessage(&tv, sizeof tv, SCM_TIMESTAMP, SOL_SOCKET));
    }
    if (inp->inp_flags & INP_RECVDSTADDR)
        mp = append(mp, controlMessage(&ip->ip_dst, sizeof ip->ip_dst, IP_RECVDSTADDR, IPPROTO_IP));
    if (inp->inp_flags & INP_RECVIF) {
        struct ifnet* ifp = m->m_pkthdr.rcvif;
        // Stands in when the interface is unknown or its link address is too long; 8 bytes cover
        // the fixed fields, without name or address.
        struct sockaddr_dl empty = {};
        empty.sdl_len = 8;
        empty.sdl_family = AF_LINK;
        const struct sockaddr_dl* sdl = &empty;
        // Interface indexes start at 1 and the address table at 0, hence the subtraction; index 0
        // is excluded first.
        if (ifp && ifp->if_index && ifp->if_index <= get_if_index()) {
            auto* own = reinterpret_cast<struct sockaddr_dl*>(get_ifnet_addrs()[ifp->if_index - 1]->ifa_addr);
            if (own->sdl_len < linkAddressLimit)
                sdl = own;
        }
        append(mp, controlMessage(sdl, sdl->sdl_len, IP_RECVIF, IPPROTO_IP));
    }
}
