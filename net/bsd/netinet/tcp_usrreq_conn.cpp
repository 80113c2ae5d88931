// TCP's user requests that bind, listen, connect, accept, send and name a
// socket, the connect itself, and the request table.
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/tcp_usrreq.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// The send window assumed for data sent with its address before the peer
// has offered one.
constexpr u_long firstSendWindow = 4096;
// How far out-of-band data may take the send buffer over its limit.
constexpr long oobSlack = 512;

// A multicast address of family 2 (a short one is left to the PCB layer).
bool multicastInet(const struct sockaddr* nam) {
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(nam);
    return nam->sa_len >= sizeof *sin && sin->sin_family == AF_INET &&
           (ntohl(sin->sin_addr) & 0xf0000000u) == 0xe0000000u;
}

// Connects a closed or listening block for data sent with an address.
int connectForSend(struct tcpcb* tp, struct sockaddr* nam, struct proc* p) {
    // Only TCPS_CLOSED (0) and TCPS_LISTEN (1) go on. From TCPS_SYN_SENT upwards the address is
    // ignored and the data joins the existing connection.
    if (nam == nullptr || tp->t_state >= TCPS_SYN_SENT)
        return 0;
    int error = tcp_connect(tp, nam, p);
    if (error)
        return error;
    // No peer has offered a window or segment size yet, so both get starting values here; the -1
    // stands in for the missing offer.
    tp->snd_wnd = firstSendWindow;
    tcp_mss(tp, -1);
    return 0;
}

// Takes over m on every path: it is either freed or appended to the send buffer. The caller must
// not touch m afterwards, even when an error comes back.
int sendData(struct tcpcb* tp, int flags, struct mbuf* m, struct sockaddr* nam, struct proc* p) {
    struct socket* so = tp->t_inpcb->inp_socket;
    if (flags & PRUS_OOB) {
        // The test looks at what is already queued, not at the size of m. A buffer 512 bytes over
        // its limit still takes urgent data, one 513 bytes over does not.
        if (long(sbspace(&so->so_snd)) < -oobSlack) {
            m_freem(m);
            return osErrNoBufferSpace;
        }
        sbappend(&so->so_snd, m);
        // Connect first: output needs the header template.
        if (int error = connectForSend(tp, nam, p))
            return error;
        // The urgent pointer lands just past the last queued byte: with snd_una 1000 and 300 bytes
        // queued it is 1300. It must follow the connect, which resets snd_una and snd_up to the
        // initial sequence.
        tp->snd_up = tp->snd_una + so->so_snd.sb_cc;
        tp->t_force = 1;
        int error = tcp_output(tp);
        tp->t_force = 0;
        return error;
    }
    sbappend(&so->so_snd, m);
    if (int error = connectForSend(tp, nam, p))
        return error;
    // The data is queued before the sending side is closed, so it goes ahead of the end of the
    // stream. tcp_usrclosed may give back null, and then there is no block left to send from.
    if (flags & PRUS_EOF) {
        socantsendmore(so);
        tp = tcp_usrclosed(tp);
    }
    if (tp == nullptr)
        return 0;
    // The flag holds for this one tcp_output call and is cleared whatever the result, so a later
    // send starts without it.
    if (flags & PRUS_MORETOCOME)
        tp->t_flags |= TF_MORETOCOME;
    int error = tcp_output(tp);
    tp->t_flags &= ~TF_MORETOCOME;
    return error;
}
}  // namespace

// Fills in the address pair, moves the block to TCPS_SYN_SENT and sets its sequence numbers, but
// sends nothing: the callers run tcp_output afterwards.
int tcp_connect(struct tcpcb* tp, struct sockaddr* nam, struct proc* p) {
    struct inpcb* inp = tp->t_inpcb;
    struct socket* so = inp->inp_socket;
    if (inp->inp_lport == 0) {
        if (int error = in_pcbbind(inp, nullptr, p))
            return error;
    }
    struct sockaddr_in* ifaddr = nullptr;
    if (int error = in_pcbladdr(inp, nam, &ifaddr))
        return error;
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(nam);
    uint32_t laddr = inp->inp_laddr ? inp->inp_laddr : ifaddr->sin_addr;
    // The lookup comes before the addresses are stored, so a pair already in use leaves them as
    // they were. A local port bound above stays bound.
    if (in_pcblookup_hash(inp->inp_pcbinfo, sin->sin_addr, sin->sin_port, laddr, inp->inp_lport, 0, nullptr))
        return osErrAddressInUse;
    inp->inp_laddr = laddr;
    inp->inp_faddr = sin->sin_addr;
    inp->inp_fport = sin->sin_port;
    // The hash position depends on the fields just written, so the block must be moved before
    // anyone looks it up by the full pair.
    in_pcbrehash(inp);
    tp->t_template = tcp_template(tp);
    if (tp->t_template == nullptr) {
        in_pcbdisconnect(inp);
        return osErrNoBufferSpace;
    }
    // Finds the smallest shift that lets a 16-bit window cover the receive buffer. For 200000
    // bytes, 65535 and 131070 are too small and 262140 is enough, so a scale of 0 grows to 2.
    while (tp->request_r_scale < TCP_MAX_WINSHIFT &&
           (u_long(TCP_MAXWIN) << tp->request_r_scale) < so->so_rcv.sb_hiwat)
        tp->request_r_scale++;
    soisconnecting(so);
    tcpstat.tcps_connattempt++;
    tp->t_state = TCPS_SYN_SENT;
    callout_reset(tp->tt_keep, tcp_timing.keepinit, tcp_timer_keep, tp);
    // The sequence is hashed from the addresses and ports, so they must be final by now. All send
    // markers then start equal, meaning nothing is outstanding.
    tp->iss = tcp_keyed_iss(inp);
    tcp_iss_step(2);
    tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->iss;
    return 0;
}

int tcp_usr_bind(struct socket* so, struct sockaddr* nam, struct proc* p) {
    return withBlock(so, osErrInvalid, [&](struct tcpcb* tp) {
        if (multicastInet(nam))
            return int(osErrFamilyNotSupported);
        return in_pcbbind(tp->t_inpcb, nam, p);
    });
}

int tcp_usr_listen(struct socket* so, struct proc* p) {
    return withBlock(so, osErrInvalid, [&](struct tcpcb* tp) {
        // A socket that was never bound gets its port here, and the state changes only if that
        // succeeds.
        int error = tp->t_inpcb->inp_lport == 0 ? in_pcbbind(tp->t_inpcb, nullptr, p) : 0;
        if (error == 0)
            tp->t_state = TCPS_LISTEN;
        return error;
    });
}

int tcp_usr_connect(struct socket* so, struct sockaddr* nam, struct proc* p) {
    return withBlock(so, osErrInvalid, [&](struct tcpcb* tp) {
        if (multicastInet(nam))
            return int(osErrFamilyNotSupported);
        // tcp_connect prepares the block and tcp_output then sends the opening segment; an error
        // from either reaches the caller.
        int error = tcp_connect(tp, nam, p);
        return error ? error : tcp_output(tp);
    });
}

int tcp_usr_accept(struct socket* so, struct sockaddr** nam) {
    return withBlock(so, osErrInvalid, [&](struct tcpcb*) { return in_setpeeraddr(so, nam); });
}

int tcp_usr_peeraddr(struct socket* so, struct sockaddr** nam) {
    return withBlock(so, osErrConnectionReset, [&](struct tcpcb*) { return in_setpeeraddr(so, nam); });
}

int tcp_usr_sockaddr(struct socket* so, struct sockaddr** nam) {
    return withBlock(so, osErrConnectionReset, [&](struct tcpcb*) { return in_setsockaddr(so, nam); });
}

int tcp_usr_send(struct socket* so, int flags, struct mbuf* m, struct sockaddr* nam, struct mbuf* control,
                 struct proc* p) {
    // The length is read before the control chain is freed. Empty control data is accepted and
    // dropped, while any content refuses the whole send.
    bool refused = control && control->m_len;
    if (control)
        m_freem(control);
    if (refused) {
        if (m)
            m_freem(m);
        return osErrInvalid;
    }
    int error = withBlock(so, osErrConnectionReset, [&](struct tcpcb* tp) {
        int e = sendData(tp, flags, m, nam, p);
        // Null marks m as consumed. If there was no control block the lambda never ran, m is still
        // set, and it is freed below.
        m = nullptr;
        return e;
    });
    if (m)
        m_freem(m);
    return error;
}

// The entries are matched by position, so their order must follow the members of pr_usrreqs.
struct pr_usrreqs tcp_usrreqs = {
    tcp_usr_abort,    tcp_usr_accept,   tcp_usr_attach,    tcp_usr_bind,     tcp_usr_connect,
    pru_connect2_notsupp, in_control,   tcp_usr_detach,    tcp_usr_disconnect, tcp_usr_listen,
    tcp_usr_peeraddr, tcp_usr_rcvd,     tcp_usr_rcvoob,    tcp_usr_send,     pru_sense_null,
    tcp_usr_shutdown, tcp_usr_sockaddr, sosend,            soreceive,        sopoll,
};
