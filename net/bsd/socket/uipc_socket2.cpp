// What protocols call on sockets: connection-state changes, the listen
// queues, the socket buffers and the wake-up.
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/sys/sysctl.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Drives the connection state of sockets, parks new connections on a listening socket and manages
// the mbuf chains of socket buffers. A passive connection starts in sonewconn3, which links it on
// its head's so_incomp or so_comp; soisconnected later moves it across and wakes the head.
// Buffered data is a list of records joined by m_nextpkt, each record a chain joined by m_next.
// Code that adds or removes mbufs must keep sb_cc and sb_mbcnt in step through sballoc and sbfree,
// since sbflush checks that both reach zero together with the chain.
u_long sb_max = SB_MAX;

void _soisconnecting(struct socket* so) {
    so->so_state &= ~(SS_ISCONNECTED | SS_ISDISCONNECTING);
    so->so_state |= SS_ISCONNECTING;
}

// A queued connection is announced through its listening head, any other through its own two
// buffers. SS_INCOMP and SS_COMP must match the queue the socket is linked on.
void _soisconnected(struct socket* so) {
    struct socket* head = so->so_head;
    so->so_state &= ~(SS_ISCONNECTING | SS_ISDISCONNECTING | SS_ISCONFIRMING);
    so->so_state |= SS_ISCONNECTED;
    if (head && (so->so_state & SS_INCOMP)) {
        if ((so->so_options & SO_ACCEPTFILTER) != 0 && head->so_accf) {
            so->so_upcall = head->so_accf->so_accept_filter->accf_callback;
            so->so_rcv.sb_flags |= SB_UPCALL;
            // Cleared before the upcall, so that a further soisconnected on this socket takes the
            // queue move below instead of installing the filter again. Until then the socket stays
            // on so_incomp.
            so->so_options &= ~SO_ACCEPTFILTER;
            so->so_upcall(so, head->so_accf->so_accept_filter_arg, M_DONTWAIT);
            return;
        }
        // so_list serves both queues, so the socket must leave one before it joins the other.
        // so_qlen counts both queues and does not change here.
        TAILQ_REMOVE(&head->so_incomp, so, so_list);
        head->so_incqlen--;
        so->so_state &= ~SS_INCOMP;
        TAILQ_INSERT_TAIL(&head->so_comp, so, so_list);
        so->so_state |= SS_COMP;
        sorwakeup(head);
    } else {
        sorwakeup(so);
        sowwakeup(so);
    }
}

// SS_ISCONNECTED stays set until soisdisconnected clears it. The flags change before the wake-ups,
// so whoever is woken finds both directions closed.
void _soisdisconnecting(struct socket* so) {
    so->so_state &= ~SS_ISCONNECTING;
    so->so_state |= SS_ISDISCONNECTING | SS_CANTRCVMORE | SS_CANTSENDMORE;
    sowwakeup(so);
    sorwakeup(so);
}

void _soisdisconnected(struct socket* so) {
    so->so_state &= ~(SS_ISCONNECTING | SS_ISCONNECTED | SS_ISDISCONNECTING);
    so->so_state |= SS_CANTRCVMORE | SS_CANTSENDMORE | SS_ISDISCONNECTED;
    sowwakeup(so);
    sorwakeup(so);
}

struct socket* _sonewconn(struct socket* head, int connstatus) { return sonewconn3(head, connstatus, nullptr); }

// Returns the new socket, or null when the queues are too full, no socket can be had, or the
// reservation or protocol attach fails. A non-zero connstatus puts it straight on the completed
// queue.
struct socket* sonewconn3(struct socket* head, int connstatus, struct proc* p) {
    // The limit has a margin of one half: with so_qlimit 5 it is 15 / 2 = 7, so an eighth
    // connection is still taken and a ninth refused.
    if (head->so_qlen > 3 * head->so_qlimit / 2)
        return nullptr;
    struct socket* so = soalloc(0);
    if (so == nullptr)
        return nullptr;
    so->so_head = head;
    so->so_type = head->so_type;
    // The new socket inherits the head's options except listening itself; an inherited
    // SO_ACCEPTFILTER is what soisconnected tests later.
    so->so_options = head->so_options & ~SO_ACCEPTCONN;
    so->so_linger = head->so_linger;
    so->so_state = head->so_state | SS_NOFDREF;
    so->so_proto = head->so_proto;
    so->so_timeo = head->so_timeo;
    so->so_cred = p ? p->p_ucred : head->so_cred;
    // The socket holds its own reference to the credentials, which must be in place before
    // soreserve because sbreserve charges the space to their cr_uidinfo.
    so->so_cred->cr_ref++;
    if (soreserve(so, head->so_snd.sb_hiwat, head->so_rcv.sb_hiwat) ||
        (*so->so_proto->pr_usrreqs->pru_attach)(so, 0, nullptr)) {
        sodealloc(so);
        return nullptr;
    }
    if (connstatus) {
        TAILQ_INSERT_TAIL(&head->so_comp, so, so_list);
        so->so_state |= SS_COMP;
    } else {
        TAILQ_INSERT_TAIL(&head->so_incomp, so, so_list);
        so->so_state |= SS_INCOMP;
        head->so_incqlen++;
    }
    head->so_qlen++;
    if (connstatus) {
        sorwakeup(head);
        so->so_state |= connstatus;
    }
    return so;
}

// Chooses an incomplete connection to drop: the oldest while the rate of
// calls stays within the queue's length, else one at a pseudo-random place.
struct socket* _sodropablereq(struct socket* head) {
    static int cur_cnt, old_cnt;
    static struct timeval old_runtime;
    static unsigned int rnd;
    struct timeval tv;
    getmicrouptime(&tv);
    // The rate is recomputed only once the seconds counter has moved, which also keeps the
    // division from dividing by zero. 40 calls over 4 seconds give old_cnt 10.
    long elapsed = tv.tv_sec - old_runtime.tv_sec;
    if (elapsed != 0) {
        old_runtime = tv;
        old_cnt = cur_cnt / elapsed;
        cur_cnt = 0;
    }
    struct socket* so = TAILQ_FIRST(&head->so_incomp);
    if (so == nullptr)
        return nullptr;
    int qlen = head->so_incqlen;
    if (++cur_cnt > qlen || old_cnt > qlen) {
        rnd = (314159 * rnd + 66329) & 0xffff;
        // Scales the 16-bit rnd to 0..qlen. With qlen 9, rnd 32768 gives 5, the sixth entry; rnd
        // 65535 gives 9, which steps past the last of nine entries and returns null, so callers
        // must expect null from a non-empty queue too.
        int j = ((qlen + 1) * rnd) >> 16;
        while (j-- && so)
            so = TAILQ_NEXT(so, so_list);
    }
    return so;
}

void _socantsendmore(struct socket* so) {
    so->so_state |= SS_CANTSENDMORE;
    sowwakeup(so);
}

void _socantrcvmore(struct socket* so) {
    so->so_state |= SS_CANTRCVMORE;
    sorwakeup(so);
}

int sbwait(struct sockbuf*) { return 0; }

// Fails with -1 at once when the buffer is already locked, rather than sleeping for it. sbflush
// must not run while the lock is held.
int sb_lock(struct sockbuf* sb) {
    if (sb->sb_flags & SB_LOCK)
        return -1;
    sb->sb_flags |= SB_LOCK;
    return 0;
}

// The wake-up becomes one signal of "BsdSock" per socket whose owner asked
// for events; nothing waits and no process is signalled.
void _sowakeup(struct socket* so, struct sockbuf*) {
    if (so->so_sd < 0 || so->so_sd >= maxsockets || !sock_has_events(so) || so->so_wakeposted)
        return;
    // Set ahead of the post; while it stays set, further events on this socket add no second
    // signal.
    so->so_wakeposted = 1;
    sock_wake_post(so);
}

// Reserves both buffers or neither: a failed receive reservation gives the send side back. Success
// is 0 here, but 1 in sbreserve.
int _soreserve(struct socket* so, u_long sndcc, u_long rcvcc) {
    if (sbreserve(&so->so_snd, sndcc, so, sysp) == 0)
        return osErrNoBufferSpace;
    if (sbreserve(&so->so_rcv, rcvcc, so, sysp) == 0) {
        sbrelease(&so->so_snd, so);
        return osErrNoBufferSpace;
    }
    if (so->so_rcv.sb_lowat == 0)
        so->so_rcv.sb_lowat = 1;
    if (so->so_snd.sb_lowat == 0)
        so->so_snd.sb_lowat = MCLBYTES;
    // A small reservation may lie below the MCLBYTES default just set, and a low-water mark above
    // the high-water mark could not be reached.
    if (so->so_snd.sb_lowat > (long)so->so_snd.sb_hiwat)
        so->so_snd.sb_lowat = so->so_snd.sb_hiwat;
    return 0;
}

int _sbreserve(struct sockbuf* sb, u_long cc, struct socket* so, struct proc* p) {
    // Leaves room for the mbuf header that accompanies each cluster: with MSIZE 256 and MCLBYTES
    // 2048, cc may be at most 8/9 of sb_max. The 64-bit product avoids overflow.
    if ((u_quad_t)cc > (u_quad_t)sb_max * MCLBYTES / (MSIZE + MCLBYTES))
        return 0;
    if (!chgsbsize(so->so_cred->cr_uidinfo, &sb->sb_hiwat, cc, p ? p->p_sbsize : RLIM_INFINITY))
        return 0;
    // Storage may exceed the data limit by the factor sb_efficiency, since part-filled mbufs cost
    // more than their bytes, but never sb_max.
    sb->sb_mbmax = min(cc * sb_efficiency, sb_max);
    if (sb->sb_lowat > (long)sb->sb_hiwat)
        sb->sb_lowat = sb->sb_hiwat;
    return 1;
}

void sbrelease(struct sockbuf* sb, struct socket* so) {
    sbflush(sb);
    chgsbsize(so->so_cred->cr_uidinfo, &sb->sb_hiwat, 0, RLIM_INFINITY);
    sb->sb_mbmax = 0;
}

static struct mbuf* lastRecord(struct sockbuf* sb) {
    struct mbuf* m = sb->sb_mb;
    if (m)
        while (m->m_nextpkt)
            m = m->m_nextpkt;
    return m;
}

// Extends the last record unless one of its mbufs carries M_EOR, in which case the data starts a
// new record. Otherwise the scan leaves n at the record's last mbuf, or null for an empty buffer,
// which is where sbcompress continues.
void _sbappend(struct sockbuf* sb, struct mbuf* m) {
    if (m == nullptr)
        return;
    struct mbuf* n = lastRecord(sb);
    if (n) {
        do {
            if (n->m_flags & M_EOR) {
                sbappendrecord(sb, m);
                return;
            }
        } while (n->m_next && (n = n->m_next));
    }
    sbcompress(sb, m, n);
}

// Only the first mbuf is charged and linked here; the rest is cut off and passed to sbcompress,
// which charges and relinks it behind m0.
void sbappendrecord(struct sockbuf* sb, struct mbuf* m0) {
    if (m0 == nullptr)
        return;
    struct mbuf* m = lastRecord(sb);
    sballoc(sb, m0);
    if (m)
        m->m_nextpkt = m0;
    else
        sb->sb_mb = m0;
    m = m0->m_next;
    m0->m_next = nullptr;
    // The end mark moves on to the remainder, because sbcompress carries it from there to the
    // record's final mbuf. Left on m0 it would stand in mid-record and block merging.
    if (m && (m0->m_flags & M_EOR)) {
        m0->m_flags &= ~M_EOR;
        m->m_flags |= M_EOR;
    }
    sbcompress(sb, m, m0);
}

// A new record placed behind the out-of-band records at the head.
void sbinsertoob(struct sockbuf* sb, struct mbuf* m0) {
    if (m0 == nullptr)
        return;
    struct mbuf** mp;
    // mp addresses the link to be rewritten, so inserting at the head needs no special case.
    // Leading control mbufs are skipped to find a record's real type, and earlier out-of-band
    // records stay in front.
    for (mp = &sb->sb_mb; *mp; mp = &((*mp)->m_nextpkt)) {
        struct mbuf* m = *mp;
        while (m->m_type == MT_CONTROL && m->m_next)
            m = m->m_next;
        if (m->m_type != MT_OOBDATA)
            break;
    }
    sballoc(sb, m0);
    m0->m_nextpkt = *mp;
    *mp = m0;
    struct mbuf* m = m0->m_next;
    m0->m_next = nullptr;
    if (m && (m0->m_flags & M_EOR)) {
        m0->m_flags &= ~M_EOR;
        m->m_flags |= M_EOR;
    }
    sbcompress(sb, m, m0);
}

// Links the whole chain as one record without sbcompress, so address, control and data mbufs stay
// separate. The caller has checked the space.
static void appendRecordChain(struct sockbuf* sb, struct mbuf* m) {
    for (struct mbuf* n = m; n; n = n->m_next)
        sballoc(sb, n);
    struct mbuf* last = lastRecord(sb);
    if (last)
        last->m_nextpkt = m;
    else
        sb->sb_mb = m;
}

// Builds one record in the order address, control, data. Returns 0 before anything is linked, so
// on failure m0 and control are unchanged and still the caller's.
int _sbappendaddr(struct sockbuf* sb, struct sockaddr* asa, struct mbuf* m0, struct mbuf* control) {
    if (m0 && (m0->m_flags & M_PKTHDR) == 0)
        Koral_driverReloadRequest("sbappendaddr");
    long space = asa->sa_len;
    if (m0)
        space += m0->m_pkthdr.len;
    struct mbuf* n = nullptr;
    // Stops on the last control mbuf instead of running off the end, because m0 is joined there; n
    // stays null without control data. Address 16, control 12 and data 100 need 128 bytes of
    // space.
    for (n = control; n; n = n->m_next) {
        space += n->m_len;
        if (n->m_next == nullptr)
            break;
    }
    if (space > sbspace(sb) || asa->sa_len > MLEN)
        return 0;
    struct mbuf* m;
    MGET(m, M_DONTWAIT, MT_SONAME);
    if (m == nullptr)
        return 0;
    m->m_len = asa->sa_len;
    bcopy(asa, mtod(m, caddr_t), asa->sa_len);
    if (n)
        n->m_next = m0;
    else
        control = m0;
    m->m_next = control;
    appendRecordChain(sb, m);
    return 1;
}

// Like sbappendaddr without the address, but the data length is summed over the chain, so m0 needs
// no packet header.
int sbappendcontrol(struct sockbuf* sb, struct mbuf* m0, struct mbuf* control) {
    if (control == nullptr)
        Koral_driverReloadRequest("sbappendcontrol");
    long space = 0;
    struct mbuf* n = control;
    for (struct mbuf* m = control;; m = m->m_next) {
        space += m->m_len;
        if (m->m_next == nullptr) {
            n = m;
            break;
        }
    }
    for (struct mbuf* m = m0; m; m = m->m_next)
        space += m->m_len;
    if (space > sbspace(sb))
        return 0;
    n->m_next = m0;
    appendRecordChain(sb, control);
    return 1;
}

// Appends the chain m behind n (the record's last mbuf, or none), merging
// small data into the previous mbuf and freeing empty ones.
void sbcompress(struct sockbuf* sb, struct mbuf* m, struct mbuf* n) {
    int eor = 0;
    while (m) {
        eor |= m->m_flags & M_EOR;
        struct mbuf* o;
        // An empty mbuf can go unless it holds the end mark and has no neighbour of its own type,
        // following or preceding, to take the mark over.
        if (m->m_len == 0 && (eor == 0 || (((o = m->m_next) || (o = n)) && o->m_type == m->m_type))) {
            m = m_free(m);
            continue;
        }
        if (n && (n->m_flags & M_EOR) == 0 && M_WRITABLE(n) && m->m_len <= MCLBYTES / 4 &&
            m->m_len <= M_TRAILINGSPACE(n) && n->m_type == m->m_type) {
            bcopy(mtod(m, caddr_t), mtod(n, caddr_t) + n->m_len, (unsigned)m->m_len);
            n->m_len += m->m_len;
            // Only the bytes are added: n's storage is charged already, and m is freed without
            // having been charged.
            sb->sb_cc += m->m_len;
            m = m_free(m);
            continue;
        }
        if (n)
            n->m_next = m;
        else
            sb->sb_mb = m;
        sballoc(sb, m);
        n = m;
        m->m_flags &= ~M_EOR;
        // n and m are the same mbuf here, so the successor must be read before the link is cut.
        m = m->m_next;
        n->m_next = nullptr;
    }
    if (eor) {
        if (n)
            n->m_flags |= eor;
        else
            Koral_driverPrintf("semi-panic: sbcompress\n");
    }
}

void _sbflush(struct sockbuf* sb) {
    if (sb->sb_flags & SB_LOCK)
        Koral_driverReloadRequest("sbflush: locked");
    // One sbdrop may not be enough: it clears empty mbufs only in the record where it stops, so
    // later records of empty mbufs need further passes with a length of 0.
    while (sb->sb_mbcnt) {
        // An mbuf chain of empty mbufs holds no count but still charges its storage.
        if (!sb->sb_cc && (sb->sb_mb == nullptr || sb->sb_mb->m_len))
            break;
        sbdrop(sb, (int)sb->sb_cc);
    }
    if (sb->sb_cc || sb->sb_mb || sb->sb_mbcnt)
        Koral_driverReloadRequest("sbflush: cc %ld || mb %p || mbcnt %ld", (long)sb->sb_cc, (void*)sb->sb_mb,
                                  (long)sb->sb_mbcnt);
}

// Drops len bytes from the front, across records if needed. With mbufs of 100 and 50 bytes,
// dropping 120 frees the first and leaves the second with 30 bytes, its data pointer 20 further
// on.
void _sbdrop(struct sockbuf* sb, int len) {
    struct mbuf* m = sb->sb_mb;
    struct mbuf* next = m ? m->m_nextpkt : nullptr;
    while (len > 0) {
        if (m == nullptr) {
            if (next == nullptr)
                Koral_driverReloadRequest("sbdrop");
            m = next;
            next = m->m_nextpkt;
            continue;
        }
        if (m->m_len > len) {
            m->m_len -= len;
            m->m_data += len;
            sb->sb_cc -= len;
            break;
        }
        len -= m->m_len;
        sbfree(sb, m);
        m = m_free(m);
    }
    while (m && m->m_len == 0) {
        sbfree(sb, m);
        m = m_free(m);
    }
    if (m) {
        sb->sb_mb = m;
        // The link to the next record lived in the old first mbuf, which may be freed, so the new
        // first mbuf must take it over.
        m->m_nextpkt = next;
    } else {
        sb->sb_mb = next;
    }
}

void sbdroprecord(struct sockbuf* sb) {
    struct mbuf* m = sb->sb_mb;
    if (m) {
        // Read before the loop frees the mbuf that holds the link.
        sb->sb_mb = m->m_nextpkt;
        do {
            sbfree(sb, m);
            m = m_free(m);
        } while (m);
    }
}

#define CMSG_ALIGN(n) (((n) + 3) & ~3)

struct mbuf* sbcreatecontrol(caddr_t p, int size, int type, int level) {
    if (CMSG_ALIGN(size) + (int)sizeof(struct cmsghdr) > MLEN)
        return nullptr;
    struct mbuf* m = m_get(M_DONTWAIT, MT_CONTROL);
    if (m == nullptr)
        return nullptr;
    struct cmsghdr* cp = mtod(m, struct cmsghdr*);
    bcopy(p, reinterpret_cast<caddr_t>(cp + 1), size);
    // The mbuf length includes the padding while cmsg_len does not: for size 5 they are the header
    // plus 8 and the header plus 5.
    m->m_len = sizeof(struct cmsghdr) + CMSG_ALIGN(size);
    cp->cmsg_len = sizeof(struct cmsghdr) + size;
    cp->cmsg_level = level;
    cp->cmsg_type = type;
    return m;
}

// The copy belongs to the caller. The result can be null, so it needs a check.
struct sockaddr* _dup_sockaddr(struct sockaddr* sa, int canwait) {
    auto* sa2 = static_cast<struct sockaddr*>(malloc(sa->sa_len, M_TEMP, canwait ? M_WAITOK : M_NOWAIT));
    if (sa2)
        bcopy(sa, sa2, sa->sa_len);
    return sa2;
}

void sbtoxsockbuf(struct sockbuf* sb, struct xsockbuf* xsb) {
    xsb->sb_cc = sb->sb_cc;
    xsb->sb_hiwat = sb->sb_hiwat;
    xsb->sb_mbcnt = sb->sb_mbcnt;
    xsb->sb_mbmax = sb->sb_mbmax;
    xsb->sb_lowat = sb->sb_lowat;
    xsb->sb_flags = sb->sb_flags;
    xsb->sb_timeo = sb->sb_timeo;
}

// Copies figures and addresses only, no buffered data. so_proto, its domain and so_cred must be
// set, as they are followed unchecked.
void _sotoxsocket(struct socket* so, struct xsocket* xso) {
    xso->xso_len = sizeof *xso;
    xso->xso_so = so;
    xso->so_type = so->so_type;
    xso->so_options = so->so_options;
    xso->so_linger = so->so_linger;
    xso->so_state = so->so_state;
    xso->so_pcb = so->so_pcb;
    xso->xso_protocol = so->so_proto->pr_protocol;
    xso->xso_family = so->so_proto->pr_domain->dom_family;
    xso->so_qlen = so->so_qlen;
    xso->so_incqlen = so->so_incqlen;
    xso->so_qlimit = so->so_qlimit;
    xso->so_timeo = so->so_timeo;
    xso->so_error = so->so_error;
    xso->so_pgid = 0;
    xso->so_oobmark = so->so_oobmark;
    sbtoxsockbuf(&so->so_snd, &xso->so_snd);
    sbtoxsockbuf(&so->so_rcv, &xso->so_rcv);
    xso->so_uid = so->so_cred->cr_uid;
}
