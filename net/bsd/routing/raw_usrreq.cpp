// Raw sockets: delivery to every matching control block and the generic raw
// user requests.
#include <string.h>
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/raw_cb.h"
#include "net/bsd/sys/socket.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// Hands incoming raw datagrams to the sockets whose control blocks match, and supplies the generic
// request table that a raw protocol can use directly or wrap. Requests find their block through
// the socket and mostly fail with osErrInvalid when there is none; sends end in the protocol's own
// pr_output. A set rcb_faddr means connected, and input, send, disconnect and peer address all
// depend on it. Attach expects the block to be in the socket already.
bool sa_equal(const struct sockaddr* a, const struct sockaddr* b) { return memcmp(a, b, a->sa_len) == 0; }

void deliver(struct socket* so, struct sockaddr* src, struct mbuf* m) {
    // Zero means the receive buffer did not take the chain, so it is still owned here and must be
    // freed.
    if (sbappendaddr(&so->so_rcv, src, m, nullptr) == 0)
        m_freem(m);
    else
        sorwakeup(so);
}

int raw_uabort(struct socket* so) {
    struct rawcb* rp = sotorawcb(so);
    if (rp == nullptr)
        return osErrInvalid;
    // Read before raw_disconnect, which in this state detaches the block and calls sofree; the
    // socket must not be touched after that.
    bool detaches = so->so_state & SS_NOFDREF;
    raw_disconnect(rp);
    if (!detaches) {
        sofree(so);
        soisdisconnected(so);
    }
    return 0;
}

int raw_uattach(struct socket* so, int proto, struct proc*) {
    if (sotorawcb(so) == nullptr)
        return osErrInvalid;
    return raw_attach(so, proto);
}

int raw_ubind(struct socket*, struct sockaddr*, struct proc*) { return osErrInvalid; }
int raw_uconnect(struct socket*, struct sockaddr*, struct proc*) { return osErrInvalid; }

int raw_udetach(struct socket* so) {
    struct rawcb* rp = sotorawcb(so);
    if (rp == nullptr)
        return osErrInvalid;
    raw_detach(rp);
    return 0;
}

int raw_udisconnect(struct socket* so) {
    struct rawcb* rp = sotorawcb(so);
    if (rp == nullptr)
        return osErrInvalid;
    if (rp->rcb_faddr == nullptr)
        return osErrNotConnected;
    raw_disconnect(rp);
    soisdisconnected(so);
    return 0;
}

int raw_upeeraddr(struct socket* so, struct sockaddr** nam) {
    struct rawcb* rp = sotorawcb(so);
    if (rp == nullptr)
        return osErrInvalid;
    if (rp->rcb_faddr == nullptr)
        return osErrNotConnected;
    *nam = dup_sockaddr(rp->rcb_faddr, 1);
    return 0;
}

int raw_usend(struct socket* so, int flags, struct mbuf* m, struct sockaddr* nam, struct mbuf* control,
              struct proc*) {
    struct rawcb* rp = sotorawcb(so);
    int error;
    if (rp == nullptr)
        error = osErrInvalid;
    else if ((flags & PRUS_OOB) || (control && control->m_len))
        error = osErrNotSupported;
    else if (nam && rp->rcb_faddr)
        error = osErrAlreadyConnected;
    else if (nam == nullptr && rp->rcb_faddr == nullptr)
        error = osErrNotConnected;
    else
        error = 0;
    // Control data is never passed on: it is freed on every path, including the accepted case of a
    // zero-length control mbuf.
    if (control)
        m_freem(control);
    // The request owns m even when it fails. Past this point pr_output takes it over.
    if (error) {
        if (m)
            m_freem(m);
        return error;
    }
    // A destination given with the send fills rcb_faddr just for the pr_output call, so the socket
    // is unconnected again afterwards.
    if (nam)
        rp->rcb_faddr = nam;
    error = so->so_proto->pr_output(m, so);
    if (nam)
        rp->rcb_faddr = nullptr;
    return error;
}

int raw_ushutdown(struct socket* so) {
    if (sotorawcb(so) == nullptr)
        return osErrInvalid;
    socantsendmore(so);
    return 0;
}

int raw_usockaddr(struct socket* so, struct sockaddr** nam) {
    struct rawcb* rp = sotorawcb(so);
    if (rp == nullptr || rp->rcb_laddr == nullptr)
        return osErrInvalid;
    *nam = dup_sockaddr(rp->rcb_laddr, 1);
    return 0;
}
}  // namespace

// Every block of the protocol's family whose protocol (when set) and
// addresses (when set) match gets the datagram: copies to all but the last.
void raw_input(struct mbuf* m, struct sockproto* proto, struct sockaddr* src, struct sockaddr* dst) {
    struct socket* last = nullptr;
    for (struct rawcb* rp = LIST_FIRST(&rawcb_list); rp; rp = LIST_NEXT(rp, list)) {
        if (rp->rcb_proto.sp_family != proto->sp_family)
            continue;
        if (rp->rcb_proto.sp_protocol && rp->rcb_proto.sp_protocol != proto->sp_protocol)
            continue;
        if (rp->rcb_laddr && !sa_equal(rp->rcb_laddr, dst))
            continue;
        if (rp->rcb_faddr && !sa_equal(rp->rcb_faddr, src))
            continue;
        // Delivery runs one match behind, so a copy is made only once a further match is known.
        // With three matches the first two get copies and the third gets m itself.
        if (last) {
            struct mbuf* n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
            // If no copy can be made, that socket misses the datagram and the walk goes on.
            if (n)
                deliver(last, src, n);
        }
        last = rp->rcb_socket;
    }
    if (last)
        deliver(last, src, m);
    else
        m_freem(m);
}

void raw_ctlinput(int, struct sockaddr*, void*) {}

struct pr_usrreqs raw_usrreqs = {
    raw_uabort,      pru_accept_notsupp, raw_uattach,   raw_ubind,          raw_uconnect,
    pru_connect2_notsupp, pru_control_notsupp, raw_udetach, raw_udisconnect, pru_listen_notsupp,
    raw_upeeraddr,   pru_rcvd_notsupp,   pru_rcvoob_notsupp, raw_usend,     pru_sense_null,
    raw_ushutdown,   raw_usockaddr,      sosend,        soreceive,          sopoll,
};
