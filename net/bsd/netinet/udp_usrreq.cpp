// UDP sockets: the control-block table and the user requests. Sockets are
// created and closed here; binding, connecting and sending answer 46 until
// UDP input and output are built.
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/udp_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "net/bsddrv/exports/ipv4_funcs.h"
#include "net/bsddrv/exports/sol.h"
#include "prom/driverapi/OsErrno.h"

struct inpcbhead udb;
struct inpcbinfo udbinfo;
struct udpstat udpstat;
u_long udp_sendspace = 9216;
u_long udp_recvspace = 40 * (1024 + 16);

namespace {
constexpr int udpHashSize = 16;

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

int notYet(struct socket*) { return osErrNotSupported; }
int notYetAddress(struct socket*, struct sockaddr*, struct proc*) { return osErrNotSupported; }
int notYetName(struct socket*, struct sockaddr**) { return osErrNotSupported; }
int notYetSend(struct socket*, int, struct mbuf* m, struct sockaddr*, struct mbuf* control, struct proc*) {
    if (m)
        m_freem(m);
    if (control)
        m_freem(control);
    return osErrNotSupported;
}
}  // namespace

struct pr_usrreqs udp_usrreqs = {
    notYet,        pru_accept_notsupp, udp_attach,         notYetAddress,      notYetAddress,
    pru_connect2_notsupp, in_control,  udp_detach,         notYet,             pru_listen_notsupp,
    notYetName,    pru_rcvd_notsupp,   pru_rcvoob_notsupp, notYetSend,         pru_sense_null,
    notYet,        notYetName,         sosend,             soreceive,          sopoll,
};

void udp_init(void) {
    LIST_INIT(&udb);
    udbinfo.listhead = &udb;
    udbinfo.hashbase = static_cast<struct inpcbhead*>(hashinit(udpHashSize, M_HASH, &udbinfo.hashmask));
    udbinfo.porthashbase =
        static_cast<struct inpcbporthead*>(hashinit(udpHashSize, M_HASH, &udbinfo.porthashmask));
    udbinfo.ipi_zone = zinit("udpcb", sizeof(struct inpcb), get_maxsockets(), ZONE_INTERRUPT, 0);
}
