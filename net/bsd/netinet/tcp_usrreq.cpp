// TCP's user requests that work on an existing control block: abort,
// detach and disconnect, shutdown, window updates, out-of-band reads and the
// socket options of level 6.
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/socket/sol.h"
#include "net/bsd/netinet/tcp_usrreq.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// The linger time given to a socket that asks for linger 0 when attached.
constexpr short attachLinger = 120;
}  // namespace

// Carries out the user's requests on a connection, most of them through withBlock. Closing runs
// from tcp_disconnect or tcp_usr_shutdown into tcp_usrclosed, which only moves the state on; the
// tcp_output that follows sends the FIN. Both tcp_usrclosed and tcp_disconnect return null when
// the block is gone, so callers must go on with the returned pointer and not the one they passed.
// tcp_ctloutput reads and changes flags and segment size in the same block.
struct tcpcb* tcp_usrclosed(struct tcpcb* tp) {
    switch (tp->t_state) {
    case TCPS_CLOSED:
    case TCPS_LISTEN:
        tp->t_state = TCPS_CLOSED;
        return tcp_close(tp);
    case TCPS_SYN_SENT:
    case TCPS_SYN_RECEIVED:
        // The handshake is unfinished, so the state stays and the flag records that a FIN is due.
        tp->t_flags |= TF_NEEDFIN;
        break;
    case TCPS_ESTABLISHED:
        tp->t_state = TCPS_FIN_WAIT_1;
        break;
    case TCPS_CLOSE_WAIT:
        tp->t_state = TCPS_LAST_ACK;
        break;
    }
    if (tp->t_state >= TCPS_FIN_WAIT_2) {
        soisdisconnected(tp->t_inpcb->inp_socket);
        // The peer may never send its FIN, so the wait gets a time limit.
        if (tp->t_state == TCPS_FIN_WAIT_2)
            callout_reset(tp->tt_2msl, tcp_maxidle, tcp_timer_2msl, tp);
    }
    return tp;
}

struct tcpcb* tcp_disconnect(struct tcpcb* tp) {
    struct socket* so = tp->t_inpcb->inp_socket;
    // No connection stands yet, so there is nothing to shut down in an orderly way.
    if (tp->t_state < TCPS_ESTABLISHED)
        return tcp_close(tp);
    // Linger 0 asks for a hard close: tcp_drop resets the peer, and error 0 reports nothing to the
    // user.
    if ((so->so_options & SO_LINGER) && so->so_linger == 0)
        return tcp_drop(tp, 0);
    soisdisconnecting(so);
    // Nobody will read what is still buffered.
    sbflush(&so->so_rcv);
    tp = tcp_usrclosed(tp);
    if (tp)
        tcp_output(tp);
    return tp;
}

int tcp_usr_attach(struct socket* so, int, struct proc* p) {
    unsigned s = splnet();
    int error = sotoinpcb(so) ? osErrAlreadyConnected : tcp_attach(so, p);
    // Replaces a linger of 0 present at attach, so tcp_disconnect closes in the orderly way. A 0
    // set later still leads to the reset.
    if (error == 0 && (so->so_options & SO_LINGER) && so->so_linger == 0)
        so->so_linger = attachLinger;
    splx(s);
    return error;
}

int tcp_usr_detach(struct socket* so) {
    return withBlock(so, osErrInvalid, [](struct tcpcb* tp) {
        tcp_disconnect(tp);
        return 0;
    });
}

int tcp_usr_disconnect(struct socket* so) { return tcp_usr_detach(so); }

int tcp_usr_abort(struct socket* so) {
    return withBlock(so, osErrInvalid, [](struct tcpcb* tp) {
        tcp_drop(tp, osErrConnectionAborted);
        return 0;
    });
}

// No more sends. The block may be gone after tcp_usrclosed (a closed or
// listening socket), and then there is nothing to send.
int tcp_usr_shutdown(struct socket* so) {
    return withBlock(so, osErrInvalid, [so](struct tcpcb* tp) {
        // Before tcp_usrclosed, which can close the connection and detach its inpcb.
        socantsendmore(so);
        tp = tcp_usrclosed(tp);
        return tp ? tcp_output(tp) : 0;
    });
}

int tcp_usr_rcvd(struct socket* so, int) {
    // The reader has made room; tcp_output decides whether the larger window is worth announcing.
    return withBlock(so, osErrInvalid, [](struct tcpcb* tp) { return tcp_output(tp); });
}

int tcp_usr_rcvoob(struct socket* so, struct mbuf* m, int flags) {
    return withBlock(so, osErrInvalid, [so, m, flags](struct tcpcb* tp) {
        // Refused if there is no urgent mark, if the byte stays in the normal stream, or if it was
        // already read.
        if ((so->so_oobmark == 0 && !(so->so_state & SS_RCVATMARK)) || (so->so_options & SO_OOBINLINE) ||
            (tp->t_oobflags & TCPOOB_HADDATA))
            return int(osErrInvalid);
        // The mark is known, but the byte itself has not arrived.
        if (!(tp->t_oobflags & TCPOOB_HAVEDATA))
            return int(osErrWouldBlock);
        m->m_len = 1;
        *mtod(m, caddr_t) = tp->t_iobc;
        // Swaps the two bits: the checks above leave HAVEDATA set and HADDATA clear, so the flip
        // turns them round and a second read fails. A peek leaves both as they are.
        if (!(flags & MSG_PEEK))
            tp->t_oobflags ^= (TCPOOB_HAVEDATA | TCPOOB_HADDATA);
        return 0;
    });
}

int tcp_ctloutput(struct socket* so, struct sockopt* sopt) {
    unsigned s = splnet();
    struct inpcb* inp = sotoinpcb(so);
    if (inp == nullptr || intotcpcb(inp) == nullptr) {
        splx(s);
        return osErrConnectionReset;
    }
    // Options of other levels belong to IP, even on a TCP socket.
    if (sopt->sopt_level != IPPROTO_TCP) {
        int error = ip_ctloutput(so, sopt);
        splx(s);
        return error;
    }
    struct tcpcb* tp = intotcpcb(inp);
    int error = 0;
    int value = 0;
    // Stays 0 for TCP_MAXSEG, which is how the code below tells a number from a flag.
    u_int flag = 0;
    switch (sopt->sopt_name) {
    case TCP_NODELAY:
        flag = TF_NODELAY;
        break;
    case TCP_NOPUSH:
        flag = TF_NOPUSH;
        break;
    case TCP_NOOPT:
        flag = TF_NOOPT;
        break;
    case TCP_MAXSEG:
        break;
    default:
        error = osErrNoProtocolOption;
    }
    if (error == 0 && sopt->sopt_dir == SOPT_SET) {
        error = sooptcopyin(sopt, &value, sizeof value, sizeof value);
        if (error == 0 && flag) {
            if (value)
                tp->t_flags |= flag;
            else
                tp->t_flags &= ~flag;
        } else if (error == 0) {
            // The segment size can only be lowered: at 1460 a request for 1000 is taken, while
            // 2000 or 0 is invalid.
            if (value > 0 && u_int(value) <= tp->t_maxseg)
                tp->t_maxseg = value;
            else
                error = osErrInvalid;
        }
    } else if (error == 0) {
        // A flag that is set reads back as its own bit, not as 1, so callers should test for
        // nonzero.
        value = flag ? int(tp->t_flags & flag) : int(tp->t_maxseg);
        error = sooptcopyout(sopt, &value, sizeof value);
    }
    splx(s);
    return error;
}
