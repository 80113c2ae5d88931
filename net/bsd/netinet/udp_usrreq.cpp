// UDP sockets: the control-block table and the user requests.
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/udp_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

// Serves the socket layer's requests for UDP by checking that the socket has a control block and
// then changing that block under splnet. udp_init must run before the first attach, since it
// builds the list, hash tables and zone that in_pcballoc draws on. Attach creates the block, bind
// and connect give it addresses, and detach or abort ends it. Sends go on to udp_output.
struct inpcbhead udb;
struct inpcbinfo udbinfo;
struct udpstat udpstat;
u_long udp_sendspace = 9216;
// Comes to 41600 bytes. Both sizes are read at attach, so a change affects later sockets.
u_long udp_recvspace = 40 * (1024 + 16);

namespace {
constexpr int udpHashSize = 16;

// Buffer space is reserved before the block is allocated, so a refused reservation leaves no block
// behind. A socket that already has a block is rejected.
int udp_attach(struct socket* so, int, struct proc* p) {
    if (sotoinpcb(so) != nullptr)
        return osErrInvalid;
    int error = soreserve(so, udp_sendspace, udp_recvspace);
    if (error)
        return error;
    unsigned s = splnet();
    error = in_pcballoc(so, &udbinfo, p);
    splx(s);
    if (error)
        return error;
    struct inpcb* inp = sotoinpcb(so);
    inp->inp_vflag |= INP_IPV4;
    inp->inp_ip_ttl = IPDEFTTL;
    return 0;
}

int udp_detach(struct socket* so) {
    struct inpcb* inp = sotoinpcb(so);
    if (inp == nullptr)
        return osErrInvalid;
    unsigned s = splnet();
    in_pcbdetach(inp);
    splx(s);
    return 0;
}

// The socket is marked disconnected while its block still exists; udp_detach then removes the
// block.
int udp_abort(struct socket* so) {
    if (sotoinpcb(so) == nullptr)
        return osErrInvalid;
    soisdisconnected(so);
    return udp_detach(so);
}

int udp_bind(struct socket* so, struct sockaddr* nam, struct proc* p) {
    struct inpcb* inp = sotoinpcb(so);
    if (inp == nullptr)
        return osErrInvalid;
    unsigned s = splnet();
    int error = in_pcbbind(inp, nam, p);
    splx(s);
    return error;
}

// A connected socket must be disconnected before it can take another peer. The socket is marked
// connected only after in_pcbconnect succeeds.
int udp_connect(struct socket* so, struct sockaddr* nam, struct proc* p) {
    struct inpcb* inp = sotoinpcb(so);
    if (inp == nullptr)
        return osErrInvalid;
    if (inp->inp_faddr != INADDR_ANY)
        return osErrAlreadyConnected;
    unsigned s = splnet();
    int error = in_pcbconnect(inp, nam, p);
    splx(s);
    if (error == 0)
        soisconnected(so);
    return error;
}

int udp_disconnect(struct socket* so) {
    struct inpcb* inp = sotoinpcb(so);
    if (inp == nullptr)
        return osErrInvalid;
    if (inp->inp_faddr == INADDR_ANY)
        return osErrNotConnected;
    unsigned s = splnet();
    in_pcbdisconnect(inp);
    // The local address is cleared too, so the next connect can choose one afresh. udp_output
    // restores a saved address instead.
    inp->inp_laddr = INADDR_ANY;
    splx(s);
    so->so_state &= ~SS_ISCONNECTED;
    return 0;
}

// The data and control chains are consumed on both paths: freed here without a block, otherwise by
// udp_output.
int udp_send(struct socket* so, int, struct mbuf* m, struct sockaddr* addr, struct mbuf* control, struct proc* p) {
    struct inpcb* inp = sotoinpcb(so);
    if (inp == nullptr) {
        m_freem(m);
        if (control)
            m_freem(control);
        return osErrInvalid;
    }
    return udp_output(inp, m, addr, control, p);
}

// Just the sending side closes; the block stays in the tables, so datagrams still arrive.
int udp_shutdown(struct socket* so) {
    if (sotoinpcb(so) == nullptr)
        return osErrInvalid;
    socantsendmore(so);
    return 0;
}
}  // namespace

// The entries are positional and must keep the member order of pr_usrreqs. Accept, connect2,
// listen, rcvd and rcvoob are refused, as UDP has no use for them.
struct pr_usrreqs udp_usrreqs = {
    udp_abort,       pru_accept_notsupp, udp_attach,         udp_bind,       udp_connect,
    pru_connect2_notsupp, in_control,    udp_detach,         udp_disconnect, pru_listen_notsupp,
    in_setpeeraddr,  pru_rcvd_notsupp,   pru_rcvoob_notsupp, udp_send,       pru_sense_null,
    udp_shutdown,    in_setsockaddr,     sosend,             soreceive,      sopoll,
};

void udp_init(void) {
    LIST_INIT(&udb);
    udbinfo.listhead = &udb;
    // hashinit also sets the mask: 16 buckets give 15, which picks a bucket from a hash value.
    udbinfo.hashbase = static_cast<struct inpcbhead*>(hashinit(udpHashSize, M_HASH, &udbinfo.hashmask));
    udbinfo.porthashbase =
        static_cast<struct inpcbporthead*>(hashinit(udpHashSize, M_HASH, &udbinfo.porthashmask));
    // The zone is limited to one block for each possible socket.
    udbinfo.ipi_zone = zinit("udpcb", sizeof(struct inpcb), get_maxsockets(), ZONE_INTERRUPT, 0);
}
