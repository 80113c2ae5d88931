// The protocol-independent socket operations. Nothing sleeps: every send and
// receive is non-blocking, and a call that would wait answers 6.
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/sys/sysctl.h"
#include "net/bsd/sys/vm_zone.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Carries a socket from creation to release and moves data between user buffers, mbuf chains and
// the protocol's pr_usrreqs hooks. Sending builds chains and passes them to pru_send; receiving
// takes them off so_rcv and reports the freed space through pru_rcvd. Release needs both so_pcb
// gone and SS_NOFDREF set, so soclose detaches the protocol before it calls sofree. Listening
// sockets also keep queues of connections and may carry an accept filter, and both are torn down
// with the socket.
struct vm_zone* socket_zone;
// Bumped at each allocation and again at each release, so a stale so_gencnt shows that a socket's
// memory has since been freed or reused.
u_quad_t so_gencnt;

struct protosw* pffindtype(int family, int type);

static void crhold(struct ucred* cr) { cr->cr_ref++; }
static void crfree(struct ucred* cr) { cr->cr_ref--; }

// The argument is ignored. The bzero has to come before the TAILQ_INIT calls, because an empty
// tail queue holds a pointer to its own head and clearing would destroy it. Null means the zone
// gave no memory, which socreate reports as osErrNoBufferSpace.
struct socket* soalloc(int) {
    auto* so = static_cast<struct socket*>(zalloci(socket_zone));
    if (so) {
        bzero(so, sizeof *so);
        so->so_gencnt = ++so_gencnt;
        so->so_zone = socket_zone;
        TAILQ_INIT(&so->so_incomp);
        TAILQ_INIT(&so->so_comp);
        TAILQ_INIT(&so->so_aiojobq);
    }
    return so;
}

// Proto 0 takes the first entry of the wanted type; another value has to match the protocol too.
// *aso is written only on success. p must not be null, because its credential is read and
// referenced for the life of the socket.
int socreate(int dom, struct socket** aso, int type, int proto, struct proc* p) {
    struct protosw* prp = proto ? pffindproto(dom, proto, type) : pffindtype(dom, type);
    if (prp == nullptr || prp->pr_usrreqs->pru_attach == nullptr)
        return osErrProtocolNotSupported;
    if (prp->pr_type != type)
        return osErrWrongProtocolType;
    struct socket* so = soalloc(p != nullptr);
    if (so == nullptr)
        return osErrNoBufferSpace;
    so->so_type = type;
    so->so_cred = p->p_ucred;
    crhold(so->so_cred);
    so->so_proto = prp;
    int error = (*prp->pr_usrreqs->pru_attach)(so, proto, p);
    if (error) {
        // No descriptor exists yet, so SS_NOFDREF is set by hand; without it sofree would return
        // at once and the socket would leak.
        so->so_state |= SS_NOFDREF;
        sofree(so);
        return error;
    }
    *aso = so;
    return 0;
}

int sobind(struct socket* so, struct sockaddr* nam, struct proc* p) {
    unsigned s = splnet();
    int error = (*so->so_proto->pr_usrreqs->pru_bind)(so, nam, p);
    splx(s);
    return error;
}

void sodealloc(struct socket* so) {
    so->so_gencnt = ++so_gencnt;
    // Any buffer space still charged to the owner is given back before crfree drops the credential
    // that leads to the account. A high-water mark of 0 means nothing is charged.
    struct uidinfo* account = so->so_cred->cr_uidinfo;
    if (so->so_rcv.sb_hiwat)
        chgsbsize(account, &so->so_rcv.sb_hiwat, 0, RLIM_INFINITY);
    if (so->so_snd.sb_hiwat)
        chgsbsize(account, &so->so_snd.sb_hiwat, 0, RLIM_INFINITY);
    if (so->so_accf) {
        // The destroy hook runs while so_accf is still attached, so it can reach its own argument.
        // The name string and the record are freed after it.
        struct accept_filter* afp = so->so_accf->so_accept_filter;
        if (afp && afp->accf_destroy)
            afp->accf_destroy(so);
        if (so->so_accf->so_accept_filter_str)
            free(so->so_accf->so_accept_filter_str, M_TEMP);
        free(so->so_accf, M_TEMP);
    }
    crfree(so->so_cred);
    zfreei(so->so_zone, so);
}

int solisten(struct socket* so, int backlog, struct proc* p) {
    unsigned s = splnet();
    int error = (*so->so_proto->pr_usrreqs->pru_listen)(so, p);
    if (error) {
        splx(s);
        return error;
    }
    // SO_ACCEPTCONN marks a listener: soconnect refuses it, soclose empties its queues, and
    // accept-filter options require it.
    if (TAILQ_FIRST(&so->so_comp) == nullptr)
        so->so_options |= SO_ACCEPTCONN;
    // An out-of-range backlog becomes somaxconn. If that is 128, both -1 and 500 give 128, while 0
    // stays 0.
    if (backlog < 0 || backlog > somaxconn)
        backlog = somaxconn;
    so->so_qlimit = backlog;
    splx(s);
    return 0;
}

// Returns without effect while the protocol has a control block or a descriptor still refers to
// the socket. The close path and the protocol can therefore both call it, and whichever lets go
// last causes the release.
void _sofree(struct socket* so) {
    struct socket* head = so->so_head;
    if (so->so_pcb || (so->so_state & SS_NOFDREF) == 0)
        return;
    if (head) {
        if (so->so_state & SS_INCOMP) {
            // so_incqlen counts the incomplete queue alone, while so_qlen covers both queues and
            // is lowered further down.
            TAILQ_REMOVE(&head->so_incomp, so, so_list);
            head->so_incqlen--;
        } else if (so->so_state & SS_COMP) {
            // The accept takes it.
            return;
        } else {
            Koral_driverReloadRequest("sofree: not queued");
        }
        head->so_qlen--;
        so->so_state &= ~SS_INCOMP;
        so->so_head = nullptr;
    }
    // Both buffers are emptied here because sodealloc frees no mbufs itself.
    sbrelease(&so->so_snd, so);
    sorflush(so);
    sodealloc(so);
}

// Works in a fixed order: abort the connections waiting on a listener, disconnect, detach, then
// set SS_NOFDREF and call sofree. The first error of disconnect or detach is returned, but the
// descriptor's hold on the socket ends in either case, so the caller must not close again.
int soclose(struct socket* so) {
    unsigned s = splnet();
    int error = 0;
    if (so->so_options & SO_ACCEPTCONN) {
        struct socket* next;
        for (struct socket* sp = TAILQ_FIRST(&so->so_incomp); sp; sp = next) {
            // The successor is read before the abort, which may unlink and free sp.
            next = TAILQ_NEXT(sp, so_list);
            soabort(sp);
        }
        for (struct socket* sp = TAILQ_FIRST(&so->so_comp); sp; sp = next) {
            next = TAILQ_NEXT(sp, so_list);
            // sofree leaves completed connections queued: take them off first.
            TAILQ_REMOVE(&so->so_comp, sp, so_list);
            so->so_qlen--;
            sp->so_state &= ~SS_COMP;
            sp->so_head = nullptr;
            soabort(sp);
        }
    }
    if (so->so_pcb) {
        if (so->so_state & SS_ISCONNECTED) {
            // A disconnect already under way is not requested again, since sodisconnect would
            // answer osErrAlreadyInProgress and the close would return that.
            if ((so->so_state & SS_ISDISCONNECTING) == 0)
                error = sodisconnect(so);
            if (error == 0 && (so->so_options & SO_LINGER) &&
                !((so->so_state & SS_ISDISCONNECTING) && (so->so_state & SS_NBIO)) &&
                (so->so_state & SS_ISCONNECTED))
                // A close never waits: the sleep only reports that it was asked for.
                tsleep(&so->so_timeo, 0, "soclos", so->so_linger * hz);
        }
        int error2 = (*so->so_proto->pr_usrreqs->pru_detach)(so);
        if (error == 0)
            error = error2;
    }
    if (so->so_state & SS_NOFDREF)
        Koral_driverReloadRequest("soclose: NOFDREF");
    so->so_state |= SS_NOFDREF;
    sofree(so);
    splx(s);
    return error;
}

// After a failed abort the socket goes to sofree. After a successful one it is not touched again,
// because the protocol may have freed it.
int _soabort(struct socket* so) {
    int error = (*so->so_proto->pr_usrreqs->pru_abort)(so);
    if (error) {
        sofree(so);
        return error;
    }
    return 0;
}

// A queued connection carries SS_NOFDREF until it is accepted; clearing the bit makes sofree leave
// the socket to its new descriptor. If the peer has already disconnected, the call still returns 0
// with a null address, so callers have to test *nam.
int soaccept(struct socket* so, struct sockaddr** nam) {
    unsigned s = splnet();
    if ((so->so_state & SS_NOFDREF) == 0)
        Koral_driverReloadRequest("soaccept: !NOFDREF");
    so->so_state &= ~SS_NOFDREF;
    int error = 0;
    if ((so->so_state & SS_ISDISCONNECTED) == 0) {
        error = (*so->so_proto->pr_usrreqs->pru_accept)(so, nam);
    } else if (nam) {
        *nam = nullptr;
    }
    splx(s);
    return error;
}

int soconnect(struct socket* so, struct sockaddr* nam, struct proc* p) {
    if (so->so_options & SO_ACCEPTCONN)
        return osErrNotSupported;
    unsigned s = splnet();
    int error;
    // A connected datagram socket can be connected again: the old association is dropped by
    // sodisconnect and the new one is made. With PR_CONNREQUIRED a second connect is refused, and
    // any sodisconnect failure is likewise reported as osErrAlreadyConnected.
    if ((so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING)) &&
        ((so->so_proto->pr_flags & PR_CONNREQUIRED) || sodisconnect(so)))
        error = osErrAlreadyConnected;
    else
        error = (*so->so_proto->pr_usrreqs->pru_connect)(so, nam, p);
    splx(s);
    return error;
}

// The hook comes from so1's protocol alone, so both sockets should belong to the same one.
int soconnect2(struct socket* so1, struct socket* so2) {
    unsigned s = splnet();
    int error = (*so1->so_proto->pr_usrreqs->pru_connect2)(so1, so2);
    splx(s);
    return error;
}

int sodisconnect(struct socket* so) {
    unsigned s = splnet();
    int error;
    if ((so->so_state & SS_ISCONNECTED) == 0)
        error = osErrNotConnected;
    else if (so->so_state & SS_ISDISCONNECTING)
        error = osErrAlreadyInProgress;
    else
        error = (*so->so_proto->pr_usrreqs->pru_disconnect)(so);
    splx(s);
    return error;
}

// Copies residual bytes of uio into a new chain of at most `space` bytes:
// a header mbuf first, clusters for large pieces; an atomic record that
// fits in the first mbuf sits at the end of its data area.
static int sosendChain(struct uio* uio, struct mbuf** top, long* space, long* resid, int atomic, int flags) {
    // mp addresses the link to fill next: first *top, then the m_next of the newest mbuf. On an
    // error the partial chain stays in *top, and _sosend frees it.
    struct mbuf** mp = top;
    // A stream leaves after one mbuf and is sent piece by piece. An atomic record loops until it
    // is complete; with 2048-byte clusters, 3000 bytes fill one cluster and the other 952 go into
    // what follows.
    do {
        struct mbuf* m;
        long mlen;
        if (*top == nullptr) {
            MGETHDR(m, M_WAIT, MT_DATA);
            if (m == nullptr)
                return osErrNoBufferSpace;
            mlen = MHLEN;
            m->m_pkthdr.len = 0;
            m->m_pkthdr.rcvif = nullptr;
        } else {
            MGET(m, M_WAIT, MT_DATA);
            if (m == nullptr)
                return osErrNoBufferSpace;
            // Later mbufs have no packet header, so they hold MLEN bytes where the first holds
            // MHLEN.
            mlen = MLEN;
        }
        long len;
        if (*resid >= MINCLSIZE) {
            MCLGET(m, M_WAIT);
            // M_EXT stays clear when no cluster was available; the piece is then limited to the
            // mbuf's own data area and the rest goes into further mbufs.
            if (m->m_flags & M_EXT)
                mlen = MCLBYTES;
            len = min(min(mlen, *resid), *space);
        } else {
            len = min(min(mlen, *resid), *space);
        }
        // The free room ends up in front of the data, where protocols can prepend their headers
        // without another mbuf.
        if ((m->m_flags & M_EXT) == 0 && atomic && *top == nullptr && len < mlen)
            MH_ALIGN(m, len);
        *space -= len;
        int error = uiomove(mtod(m, caddr_t), (int)len, uio);
        *resid = uio->uio_resid;
        m->m_len = len;
        *mp = m;
        (*top)->m_pkthdr.len += len;
        // Tested only after m has been linked, so an mbuf whose copy failed is freed along with
        // the chain.
        if (error)
            return error;
        mp = &m->m_next;
        if (*resid <= 0) {
            if (flags & MSG_EOR)
                (*top)->m_flags |= M_EOR;
            break;
        }
    } while (*space > 0 && atomic);
    return 0;
}

// Sends the bytes of uio or, when uio is null, the ready chain in top. It takes over top and
// control whatever the result: what pru_send received belongs to the protocol, and the remainder
// is freed at the end. The caller must not free either one.
int _sosend(struct socket* so, struct sockaddr* addr, struct uio* uio, struct mbuf* top, struct mbuf* control,
            int flags, struct proc* p) {
    long resid = uio ? uio->uio_resid : top->m_pkthdr.len;
    // A ready chain is sent whole, so it counts as atomic even on a stream.
    int atomic = sosendallatonce(so) || top;
    int error = 0;
    long clen = 0;
    // Streams have no records to end, so MSG_EOR is refused on them. The jump passes over the
    // unlock because the buffer is not locked yet.
    if (resid < 0 || (so->so_type == SOCK_STREAM && (flags & MSG_EOR))) {
        error = osErrInvalid;
        goto out;
    }
    {
        // The option is switched on just around each pru_send. It is left alone when the socket
        // already has it, since clearing it afterwards would lose the user's own setting.
        int dontroute = (flags & MSG_DONTROUTE) && (so->so_options & SO_DONTROUTE) == 0 &&
                        (so->so_proto->pr_flags & PR_ATOMIC);
        if (control)
            clen = control->m_len;
        // The lock is taken without waiting; a locked buffer is used anyway.
        so->so_snd.sb_flags |= SB_LOCK;
        // Each round checks the state afresh, then feeds the protocol until space or data runs
        // out. A 10000-byte stream send with 4000 bytes free passes on 4000; if the buffer is
        // still full in the next round, the call returns osErrWouldBlock and uio_resid shows the
        // 6000 left.
        do {
            unsigned s = splnet();
            if (so->so_state & SS_CANTSENDMORE) {
                error = osErrBrokenPipe;
            } else if (so->so_error) {
                error = so->so_error;
                so->so_error = 0;
            } else if ((so->so_state & SS_ISCONNECTED) == 0) {
                // PR_IMPLOPCL lets a send open the connection by itself. Without it, an
                // unconnected socket passes only when it is confirming or when the call carries
                // control data and no payload.
                if ((so->so_proto->pr_flags & PR_CONNREQUIRED) && (so->so_proto->pr_flags & PR_IMPLOPCL) == 0) {
                    if ((so->so_state & SS_ISCONFIRMING) == 0 && !(resid == 0 && clen != 0))
                        error = osErrNotConnected;
                } else if (addr == nullptr && !(flags & MSG_EOF)) {
                    error = (so->so_proto->pr_flags & PR_CONNREQUIRED) ? osErrNotConnected : osErrDestinationRequired;
                }
            }
            long space = sbspace(&so->so_snd);
            // Out-of-band data gets 1024 bytes of extra room, so an urgent byte can go out
            // although the buffer is full.
            if (flags & MSG_OOB)
                space += 1024;
            // A record larger than the whole buffer would not fit even when it is empty, so
            // waiting cannot help. If sb_hiwat is 9216, a 10000-byte record fails here at once.
            if (error == 0 && ((atomic && resid > (long)so->so_snd.sb_hiwat) || clen > (long)so->so_snd.sb_hiwat))
                error = osErrMessageTooLong;
            // A stream needs only sb_lowat bytes free plus room for the control data. With 3000
            // free and a low-water mark of 2048, 5000 bytes of stream go ahead in part, while a
            // 5000-byte record is turned away until it fits whole.
            if (error == 0 && space < resid + clen &&
                (atomic || space < so->so_snd.sb_lowat || space < clen))
                error = osErrWouldBlock;
            splx(s);
            if (error)
                goto release;
            space -= clen;
            do {
                // A ready chain goes out in one pass: resid 0 ends both loops.
                if (uio == nullptr) {
                    resid = 0;
                    if (flags & MSG_EOR)
                        top->m_flags |= M_EOR;
                } else {
                    error = sosendChain(uio, &top, &space, &resid, atomic, flags);
                    if (error)
                        goto release;
                }
                if (dontroute)
                    so->so_options |= SO_DONTROUTE;
                // PRUS_MORETOCOME tells the protocol that another piece follows at once, so it
                // need not push out a short segment. PRUS_EOF goes only with the last piece, and
                // MSG_OOB outranks both.
                int how = (flags & MSG_OOB) ? PRUS_OOB
                          : ((flags & MSG_EOF) && (so->so_proto->pr_flags & PR_IMPLOPCL) && resid <= 0) ? PRUS_EOF
                          : (resid > 0 && space > 0) ? PRUS_MORETOCOME
                                                     : 0;
                s = splnet();
                error = (*so->so_proto->pr_usrreqs->pru_send)(so, how, top, addr, control, p);
                splx(s);
                if (dontroute)
                    so->so_options &= ~SO_DONTROUTE;
                // The protocol owns the chain and the control data even if it failed. Clearing the
                // pointers keeps the exit from freeing them again and sends control data with the
                // first piece only.
                clen = 0;
                control = nullptr;
                top = nullptr;
                if (error)
                    goto release;
            } while (resid && space > 0);
        } while (resid);
    }
release:
    sbunlock(&so->so_snd);
out:
    if (top)
        m_freem(top);
    if (control)
        m_freem(control);
    return error;
}

// Reads from the head record of so_rcv: an optional address mbuf, then control mbufs, then data.
// With mp0 the data mbufs are handed over instead of copied, but uio is still required because
// uio_resid sets the limit and is counted down. MSG_PEEK walks the same path without changing the
// queue.
int _soreceive(struct socket* so, struct sockaddr** psa, struct uio* uio, struct mbuf** mp0,
               struct mbuf** controlp, int* flagsp) {
    struct protosw* pr = so->so_proto;
    struct mbuf** mp = mp0;
    int error = 0;
    if (psa)
        *psa = nullptr;
    if (controlp)
        *controlp = nullptr;
    // Receiving never waits: a call that would block returns osErrWouldBlock.
    int flags = ((flagsp ? *flagsp : 0) | MSG_DONTWAIT) & ~MSG_EOR;
    // Out-of-band data comes from the protocol, not from the receive buffer.
    if (flags & MSG_OOB) {
        struct mbuf* m = m_get(M_WAIT, MT_DATA);
        if (m == nullptr)
            return osErrNoBufferSpace;
        error = (*pr->pr_usrreqs->pru_rcvoob)(so, m, flags & MSG_PEEK);
        if (error == 0) {
            do {
                error = uiomove(mtod(m, caddr_t), (int)min(uio->uio_resid, m->m_len), uio);
                m = m_free(m);
            } while (uio->uio_resid && error == 0 && m);
        }
        // Whatever a short read or a failed copy left of the chain is freed here.
        if (m)
            m_freem(m);
        return error;
    }
    if (mp)
        *mp = nullptr;
    if ((so->so_state & SS_ISCONFIRMING) && uio->uio_resid)
        (*pr->pr_usrreqs->pru_rcvd)(so, 0);

    // Kept to detect, near the end, a call that moved nothing. It is set to 0 once an address or
    // control data is delivered, as the call then has a result even without data bytes.
    int orig_resid = uio->uio_resid;
    // The buffer is locked for the whole call.
    so->so_rcv.sb_flags |= SB_LOCK;
    unsigned s = splnet();
    struct mbuf* m = so->so_rcv.sb_mb;
    struct mbuf* nextrecord;
    int type = 0;
    long moff = 0, offset = 0;
    // An empty buffer: a pending error, end of file, not connected, or would block.
    if (m == nullptr) {
        if (so->so_rcv.sb_cc)
            Koral_driverReloadRequest("receive 1");
        // Reached only with an empty buffer, so queued data is delivered before a pending error. A
        // peek leaves so_error set for the next call. End of file and zero-length reads return 0
        // with uio_resid unchanged.
        if (so->so_error) {
            error = so->so_error;
            if ((flags & MSG_PEEK) == 0)
                so->so_error = 0;
        } else if (so->so_state & SS_CANTRCVMORE) {
        } else if ((so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING)) == 0 &&
                   (pr->pr_flags & PR_CONNREQUIRED)) {
            error = osErrNotConnected;
        } else if (uio->uio_resid != 0) {
            error = osErrWouldBlock;
        }
        goto release;
    }
    // The record's sender address first, on protocols that keep one.
    nextrecord = m->m_nextpkt;
    if (pr->pr_flags & PR_ADDR) {
        if (m->m_type != MT_SONAME)
            Koral_driverReloadRequest("receive 1a");
        orig_resid = 0;
        if (psa)
            *psa = dup_sockaddr(mtod(m, struct sockaddr*), mp0 == nullptr);
        if (flags & MSG_PEEK) {
            m = m->m_next;
        } else {
            // The buffer's counts are reduced from the mbuf's sizes, so sbfree has to come before
            // m_free.
            sbfree(&so->so_rcv, m);
            so->so_rcv.sb_mb = m_free(m);
            m = so->so_rcv.sb_mb;
        }
    }
    // Then its control mbufs, handed to the caller or freed.
    while (m && m->m_type == MT_CONTROL && error == 0) {
        // The original stays queued during a peek, so the caller receives a copy.
        if (flags & MSG_PEEK) {
            if (controlp)
                *controlp = m_copy(m, 0, m->m_len);
            m = m->m_next;
        } else {
            sbfree(&so->so_rcv, m);
            if (controlp) {
                // dom_externalize converts the control data to the form the user sees. If it
                // fails, the mbuf has still left the buffer and goes to the caller, and the loop
                // ends.
                if (pr->pr_domain->dom_externalize)
                    error = (*pr->pr_domain->dom_externalize)(m);
                *controlp = m;
                so->so_rcv.sb_mb = m->m_next;
                m->m_next = nullptr;
                m = so->so_rcv.sb_mb;
            } else {
                so->so_rcv.sb_mb = m_free(m);
                m = so->so_rcv.sb_mb;
            }
        }
        // controlp advances to the last link, so several control mbufs reach the caller as one
        // list.
        if (controlp) {
            orig_resid = 0;
            if (*controlp)
                controlp = &(*controlp)->m_next;
        }
    }
    // The data: its kind (ordinary or out-of-band) set by the first mbuf.
    if (m) {
        // The link to the next record sits in the first mbuf of a record. With the address and
        // control mbufs gone, this data mbuf is the first and has to carry it, or the records
        // behind would be lost. The copy loop repeats this for each mbuf it removes.
        if ((flags & MSG_PEEK) == 0)
            m->m_nextpkt = nextrecord;
        type = m->m_type;
        if (type == MT_OOBDATA)
            flags |= MSG_OOB;
    }
    // Copy (or hand over) mbuf by mbuf, stopping at a change of kind, the
    // out-of-band mark or the end of a record.
    while (m && uio->uio_resid > 0 && error == 0) {
        if (m->m_type == MT_OOBDATA) {
            if (type != MT_OOBDATA)
                break;
        } else if (type == MT_OOBDATA) {
            break;
        } else if (m->m_type != MT_DATA && m->m_type != MT_HEADER) {
            Koral_driverReloadRequest("receive 3");
        }
        // This pass: up to the mark and up to the end of the mbuf.
        so->so_state &= ~SS_RCVATMARK;
        // With so_oobmark at 100, mbufs of 60 and 80 bytes and a read of 200, the first pass takes
        // 60 and lowers the mark to 40. The second takes 40, sets SS_RCVATMARK and ends the call
        // at 100 bytes. A peek leaves the mark alone and counts its progress in offset.
        long len = uio->uio_resid;
        if (so->so_oobmark && len > (long)so->so_oobmark - offset)
            len = so->so_oobmark - offset;
        if (len > m->m_len - moff)
            len = m->m_len - moff;
        if (mp == nullptr) {
            error = uiomove(mtod(m, caddr_t) + moff, (int)len, uio);
            if (error)
                goto release;
        } else {
            uio->uio_resid -= len;
        }
        // A whole mbuf read: pass it, or free it (hand it over) and move on.
        if (len == m->m_len - moff) {
            if (m->m_flags & M_EOR)
                flags |= MSG_EOR;
            if (flags & MSG_PEEK) {
                m = m->m_next;
                moff = 0;
            } else {
                nextrecord = m->m_nextpkt;
                sbfree(&so->so_rcv, m);
                if (mp) {
                    *mp = m;
                    mp = &m->m_next;
                    // mp now addresses the same m_next field, so the successor must be read before
                    // *mp is cleared. The clearing cuts the caller's chain off from the buffer.
                    so->so_rcv.sb_mb = m = m->m_next;
                    *mp = nullptr;
                } else {
                    so->so_rcv.sb_mb = m_free(m);
                    m = so->so_rcv.sb_mb;
                }
                if (m)
                    m->m_nextpkt = nextrecord;
            }
        } else if (flags & MSG_PEEK) {
            // A peek may not alter the mbuf, so moff remembers how far into it the read has come.
            moff += len;
        } else {
            if (mp)
                *mp = m_copym(m, 0, len, M_WAIT);
            // The mbuf stays queued with its start moved forward: reading 30 of 100 bytes leaves
            // 70. Only sb_cc drops, because the mbuf's storage is still in use.
            m->m_data += len;
            m->m_len -= len;
            so->so_rcv.sb_cc -= len;
        }
        // Move the out-of-band mark; reaching it ends the call.
        if (so->so_oobmark) {
            if ((flags & MSG_PEEK) == 0) {
                so->so_oobmark -= len;
                if (so->so_oobmark == 0) {
                    so->so_state |= SS_RCVATMARK;
                    break;
                }
            } else {
                offset += len;
                if (offset == (long)so->so_oobmark)
                    break;
            }
        }
        if (flags & MSG_EOR)
            break;
    }
    // A datagram read in part: the rest of its record is dropped.
    if (m && (pr->pr_flags & PR_ATOMIC)) {
        // Reading 100 bytes of a 300-byte datagram loses the other 200. A peek reports the
        // truncation too but keeps the record.
        flags |= MSG_TRUNC;
        if ((flags & MSG_PEEK) == 0)
            sbdroprecord(&so->so_rcv);
    }
    // Unless peeking: the next record moves up and the protocol learns of the
    // space freed (a window update).
    if ((flags & MSG_PEEK) == 0) {
        // A null m means the record was used up, so the head moves on; a partly read stream mbuf
        // stays at the head.
        if (m == nullptr)
            so->so_rcv.sb_mb = nextrecord;
        // so_pcb may be gone while data is still buffered, and then there is no protocol state to
        // update.
        if ((pr->pr_flags & PR_WANTRCVD) && so->so_pcb)
            (*pr->pr_usrreqs->pru_rcvd)(so, flags);
    }
    // A pass that moved nothing would wait in BSD: here it would block.
    if (error == 0 && orig_resid == uio->uio_resid && orig_resid && (flags & MSG_EOR) == 0 &&
        (so->so_state & SS_CANTRCVMORE) == 0)
        error = osErrWouldBlock;
    // Result bits such as MSG_EOR, MSG_TRUNC and MSG_OOB are added to the caller's flags. Paths
    // that jump to release leave *flagsp as it was.
    if (flagsp)
        *flagsp |= flags;
release:
    sbunlock(&so->so_rcv);
    splx(s);
    return error;
}

// Adding one turns the argument into two bits: 0 becomes 1 (receive side), 1 becomes 2 (send side)
// and 2 becomes 3 (both).
int soshutdown(struct socket* so, int how) {
    how++;
    if (how & 1)
        sorflush(so);
    if (how & 2)
        return (*so->so_proto->pr_usrreqs->pru_shutdown)(so);
    return 0;
}

void sorflush(struct socket* so) {
    struct sockbuf* sb = &so->so_rcv;
    struct protosw* pr = so->so_proto;
    sb->sb_flags |= SB_NOINTR;
    sb->sb_flags |= SB_LOCK;
    unsigned s = splimp();
    // Further input is shut off before the buffer is emptied. That state is kept in so_state, so
    // it survives the bzero of the sockbuf.
    socantrcvmore(so);
    sbunlock(sb);
    // The buffer is moved to a local copy so that the raised priority covers only the swap. The
    // copy still holds the mbufs and the reservation, which sbrelease gives back afterwards.
    struct sockbuf asb = *sb;
    bzero(sb, sizeof *sb);
    splx(s);
    // Queued control data may carry rights such as open descriptors; the domain has to let go of
    // them before the mbufs are freed.
    if ((pr->pr_flags & PR_RIGHTS) && pr->pr_domain->dom_dispose)
        (*pr->pr_domain->dom_dispose)(asb.sb_mb);
    sbrelease(&asb, so);
}

// With len and minlen both 4, a 3-byte value is refused, while an 8-byte one is cut to 4 and
// sopt_valsize becomes 4. When minlen is smaller than len, the caller must look at sopt_valsize to
// know how much of buf was filled.
int _sooptcopyin(struct sockopt* sopt, void* buf, size_t len, size_t minlen) {
    size_t valsize = sopt->sopt_valsize;
    if (valsize < minlen)
        return osErrInvalid;
    if (valsize > len)
        sopt->sopt_valsize = valsize = len;
    bcopy(sopt->sopt_val, buf, valsize);
    return 0;
}

// A short user buffer gets a truncated value, not an error. With a null sopt_val nothing is copied
// and only the length is set.
int _sooptcopyout(struct sockopt* sopt, void* buf, size_t len) {
    size_t valsize = min(len, sopt->sopt_valsize);
    sopt->sopt_valsize = valsize;
    if (sopt->sopt_val)
        bcopy(buf, sopt->sopt_val, valsize);
    return 0;
}

static void removeAcceptFilter(struct socket* so) {
    if (so->so_accf) {
        struct accept_filter* afp = so->so_accf->so_accept_filter;
        if (afp && afp->accf_destroy)
            afp->accf_destroy(so);
        if (so->so_accf->so_accept_filter_str)
            free(so->so_accf->so_accept_filter_str, M_TEMP);
        free(so->so_accf, M_TEMP);
        // The socket lives on, so the pointer has to be cleared: otherwise sodealloc would free
        // the record again and setAcceptFilter would refuse a new filter.
        so->so_accf = nullptr;
    }
    so->so_options &= ~SO_ACCEPTFILTER;
}

// Works on listeners only. A null value removes the present filter, and a new one is accepted only
// after that removal.
static int setAcceptFilter(struct socket* so, struct sockopt* sopt) {
    if ((so->so_options & SO_ACCEPTCONN) == 0)
        return osErrInvalid;
    if (sopt->sopt_val == nullptr) {
        removeAcceptFilter(so);
        return 0;
    }
    if (so->so_accf)
        return osErrInvalid;
    auto* afap = static_cast<struct accept_filter_arg*>(malloc(sizeof(struct accept_filter_arg), M_TEMP, M_NOWAIT));
    if (afap == nullptr)
        return osErrNoMemory;
    int error = sooptcopyin(sopt, afap, sizeof *afap, sizeof *afap);
    if (error == 0) {
        // The strings come from the caller and may lack a terminator, so the last byte of each is
        // forced to 0 before the name is compared.
        afap->af_name[sizeof afap->af_name - 1] = 0;
        afap->af_arg[sizeof afap->af_arg - 1] = 0;
        struct accept_filter* afp = accept_filt_get(afap->af_name);
        if (afp == nullptr)
            error = osErrNoEntry;
        else
            error = 0;
        if (error == 0) {
            so->so_accf = static_cast<struct so_accf*>(malloc(sizeof(struct so_accf), M_TEMP, M_NOWAIT));
            if (so->so_accf == nullptr) {
                error = osErrNoMemory;
            } else {
                bzero(so->so_accf, sizeof(struct so_accf));
                // A filter without a create hook gets neither name string nor argument. A null
                // from the hook means refusal, and the half-built record is undone so that the
                // socket is left without a filter.
                if (afp->accf_create) {
                    if (afap->af_name[0]) {
                        size_t len = strlen(afap->af_name) + 1;
                        so->so_accf->so_accept_filter_str = static_cast<char*>(malloc(len, M_TEMP, M_NOWAIT));
                        if (so->so_accf->so_accept_filter_str)
                            memcpy(so->so_accf->so_accept_filter_str, afap->af_name, len);
                    }
                    so->so_accf->so_accept_filter_arg = afp->accf_create(so, afap->af_arg);
                    if (so->so_accf->so_accept_filter_arg == nullptr) {
                        if (so->so_accf->so_accept_filter_str)
                            free(so->so_accf->so_accept_filter_str, M_TEMP);
                        free(so->so_accf, M_TEMP);
                        so->so_accf = nullptr;
                        error = osErrInvalid;
                    }
                }
                if (error == 0) {
                    // Entered last, so the option bit is set only for a filter whose hook agreed.
                    so->so_accf->so_accept_filter = afp;
                    so->so_options |= SO_ACCEPTFILTER;
                }
            }
        }
    }
    free(afap, M_TEMP);
    return error;
}

// Options of other levels belong to the protocol's option entry.
static int protocolOption(struct socket* so, struct sockopt* sopt) {
    if (so->so_proto && so->so_proto->pr_ctloutput)
        return (*so->so_proto->pr_ctloutput)(so, sopt);
    return osErrNoProtocolOption;
}

// The options that are one bit of so_options.
static bool flagOption(int name) {
    switch (name) {
    case SO_DEBUG:
    case SO_KEEPALIVE:
    case SO_DONTROUTE:
    case SO_USELOOPBACK:
    case SO_BROADCAST:
    case SO_REUSEADDR:
    case SO_REUSEPORT:
    case SO_OOBINLINE:
    case SO_TIMESTAMP:
        return true;
    default:
        return false;
    }
}

int sosetopt(struct socket* so, struct sockopt* sopt) {
    if (sopt->sopt_level != SOL_SOCKET)
        return protocolOption(so, sopt);
    int error = 0, optval;
    struct linger l;
    if (flagOption(sopt->sopt_name)) {
        error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
        if (error)
            return error;
        // Each of these option names is its own bit in so_options, so the name serves directly as
        // the mask; any nonzero value turns it on.
        if (optval)
            so->so_options |= sopt->sopt_name;
        else
            so->so_options &= ~sopt->sopt_name;
    } else switch (sopt->sopt_name) {
    case SO_ACCEPTFILTER:
        error = setAcceptFilter(so, sopt);
        break;
    case SO_LINGER:
        error = sooptcopyin(sopt, &l, sizeof l, sizeof l);
        if (error)
            return error;
        so->so_linger = l.l_linger;
        if (l.l_onoff)
            so->so_options |= SO_LINGER;
        else
            so->so_options &= ~SO_LINGER;
        break;
    case SO_SNDBUF:
    case SO_RCVBUF:
    case SO_SNDLOWAT:
    case SO_RCVLOWAT:
    case SO_JOIN_GROUP:
        error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
        if (error)
            return error;
        // Applies to all five options of this group, so 0 and negative values are refused before
        // any unsigned cast.
        if (optval < 1)
            return osErrInvalid;
        switch (sopt->sopt_name) {
        case SO_SNDBUF:
        case SO_RCVBUF:
            if (sbreserve(sopt->sopt_name == SO_SNDBUF ? &so->so_snd : &so->so_rcv, (u_long)optval, so, sysp) == 0)
                return osErrNoBufferSpace;
            break;
        case SO_SNDLOWAT:
            // Free space cannot exceed the high-water mark, so a larger low-water mark would block
            // stream sends for good. With sb_hiwat at 8192, asking for 10000 stores 8192.
            so->so_snd.sb_lowat = (optval > (long)so->so_snd.sb_hiwat) ? (long)so->so_snd.sb_hiwat : optval;
            break;
        case SO_RCVLOWAT:
            so->so_rcv.sb_lowat = (optval > (long)so->so_rcv.sb_hiwat) ? (long)so->so_rcv.sb_hiwat : optval;
            break;
        default:
            // Joining a socket group is the protocol's business.
            break;
        }
        break;
    case SO_SNDTIMEO:
    case SO_RCVTIMEO:
        // Nothing waits, so a timeout has no meaning.
        return osErrNotSupported;
    default:
        return osErrNoProtocolOption;
    }
    // The protocol is also shown socket-level options so that it can follow them. Its answer is
    // dropped, since the socket has already taken the option.
    if (error == 0 && so->so_proto && so->so_proto->pr_ctloutput)
        (*so->so_proto->pr_ctloutput)(so, sopt);
    return error;
}

int sogetopt(struct socket* so, struct sockopt* sopt) {
    if (sopt->sopt_level != SOL_SOCKET)
        return protocolOption(so, sopt);
    int optval;
    struct linger l;
    // A set option reads back as its bit, not as 1, so callers should test for nonzero. The same
    // holds for l_onoff under SO_LINGER.
    if (flagOption(sopt->sopt_name))
        return sooptcopyout(sopt, &(optval = so->so_options & sopt->sopt_name), sizeof optval);
    switch (sopt->sopt_name) {
    case SO_ACCEPTFILTER: {
        if ((so->so_options & SO_ACCEPTCONN) == 0)
            return osErrInvalid;
        auto* afap =
            static_cast<struct accept_filter_arg*>(malloc(sizeof(struct accept_filter_arg), M_TEMP, M_NOWAIT));
        if (afap == nullptr)
            return osErrNoMemory;
        // The whole structure is copied out, so it is cleared first to keep old heap contents from
        // reaching the caller.
        bzero(afap, sizeof *afap);
        if ((so->so_options & SO_ACCEPTFILTER) && so->so_accf->so_accept_filter_str)
            strcpy(afap->af_arg, so->so_accf->so_accept_filter_str);
        int error = sooptcopyout(sopt, afap, sizeof *afap);
        free(afap, M_TEMP);
        return error;
    }
    case SO_LINGER:
        l.l_onoff = so->so_options & SO_LINGER;
        l.l_linger = so->so_linger;
        return sooptcopyout(sopt, &l, sizeof l);
    case SO_TYPE:
        optval = so->so_type;
        break;
    case SO_ERROR:
        optval = so->so_error;
        break;
    case SO_SNDBUF:
        optval = so->so_snd.sb_hiwat;
        break;
    case SO_RCVBUF:
        optval = so->so_rcv.sb_hiwat;
        break;
    case SO_SNDLOWAT:
        optval = so->so_snd.sb_lowat;
        break;
    case SO_RCVLOWAT:
        optval = so->so_rcv.sb_lowat;
        break;
    case SO_SNDTIMEO:
    case SO_RCVTIMEO:
        return 0;
    default:
        return osErrNoProtocolOption;
    }
    return sooptcopyout(sopt, &optval, sizeof optval);
}

// Out-of-band arrival raises no signal here; it shows through POLLPRI and POLLRDBAND in _sopoll.
void _sohasoutofband(struct socket*) {}

// Answers at once with those requested events that hold now. A result of 0 means none is ready,
// and nothing is recorded for a later wake-up, so the caller has to ask again.
int _sopoll(struct socket* so, int events, struct ucred*, struct proc*) {
    int revents = 0;
    unsigned s = splnet();
    if ((events & (POLLIN | POLLRDNORM)) && soreadable(so))
        revents |= events & (POLLIN | POLLRDNORM);
    if ((events & (POLLOUT | POLLWRNORM)) && sowriteable(so))
        revents |= events & (POLLOUT | POLLWRNORM);
    // Holds both while the mark lies ahead in the buffer and when reading has just stopped at it,
    // at which point so_oobmark is already 0.
    if ((events & (POLLPRI | POLLRDBAND)) && (so->so_oobmark || (so->so_state & SS_RCVATMARK)))
        revents |= events & (POLLPRI | POLLRDBAND);
    splx(s);
    return revents;
}
