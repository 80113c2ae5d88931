// The socket calls of "BsdSock" (`SocketOpTable`): descriptors, user
// buffers and BSD socket addresses in; a result or a negated OsErrno out.
// Every socket is non-blocking; owners register callbacks instead.
#include "net/bsd/socket/socktab.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

// Implements the socket calls on a fixed pool of slots whose array index is the descriptor.
// sd_init must run first: it builds the identity passed as `sysp`, the slot array and the event
// queue. A call turns its descriptor into a slot with getsock2, works on the slot's socket and
// negates any positive error. Sends and receives meet in sendit and recvit, which reach the
// protocol through its user-request table. The slots' `events` and `consumed` fields are shared
// with the event delivery, which uses them to decide about callbacks.
SocketSlot* socktab;
SocketSlot* sockfree;
struct proc* sysp;

int sock_make_event_queue(int slots);

namespace {
// The socket driver's identity.
struct uidinfo account;
struct ucred credentials;
struct pcred processCredentials;
struct proc process;

// Applied to sockets from both sock_socket and sock_accept; sock_ioctl can later clear either
// property.
void setNonBlockingAndAsync(struct socket* so) {
    so->so_state |= SS_NBIO | SS_ASYNC;
    so->so_rcv.sb_flags |= SB_ASYNC;
    so->so_snd.sb_flags |= SB_ASYNC;
}

// Copies a caller's socket address in (its length byte set to the length).
int getsockaddr(struct sockaddr** namp, const void* uaddr, int len) {
    if (len > SOCK_MAXADDRLEN)
        return osErrNameTooLong;
    // Zero, one and negative lengths stop here, since the length and family bytes must be present.
    // On any error *namp stays unset; on success the caller owns the copy and frees it with
    // M_TEMP.
    if (len < 2)
        return osErrInvalid;
    auto* sa = static_cast<struct sockaddr*>(malloc(len, M_TEMP, M_NOWAIT));
    if (sa == nullptr)
        return osErrNoBufferSpace;
    bcopy(uaddr, sa, len);
    // Set after the copy, because bcopy has just brought in whatever length byte the caller had.
    sa->sa_len = len;
    *namp = sa;
    return 0;
}

// Copies an address out: at most *length bytes, *length updated (0 without one).
void copyAddressOut(struct sockaddr* sa, void* address, int* length) {
    if (length == nullptr)
        return;
    int len = *length;
    if (sa == nullptr || len <= 0 || address == nullptr) {
        *length = 0;
        return;
    }
    // The smaller of the two lengths wins: with room for 32 and an sa_len of 16, 16 bytes are
    // copied and *length becomes 16. With room for 8, the address is cut to 8 and *length stays 8.
    if (len > sa->sa_len)
        len = sa->sa_len;
    bcopy(sa, address, len);
    *length = len;
}

int sockargs(struct mbuf** mp, const void* buf, int buflen, int type) {
    // The unsigned cast makes a negative length huge, so this one test refuses it along with data
    // too big for a single plain mbuf.
    if ((u_int)buflen > MLEN)
        return osErrInvalid;
    struct mbuf* m = m_get(M_DONTWAIT, type);
    if (m == nullptr)
        return osErrNoBufferSpace;
    m->m_len = buflen;
    bcopy(buf, mtod(m, caddr_t), buflen);
    *mp = m;
    return 0;
}

// Turns a positive error into the negative result of the socket calls and leaves 0 alone.
int negated(int error) { return error ? -error : 0; }

int uioLength(struct uio* auio, struct iovec* iov, int iovcnt, int rw) {
    auio->uio_iov = iov;
    auio->uio_iovcnt = iovcnt;
    auio->uio_segflg = UIO_USERSPACE;
    auio->uio_rw = rw;
    auio->uio_offset = 0;
    auio->uio_resid = 0;
    // Sums the element lengths into uio_resid: 100 and 50 give 150. An element of 0x80000000 bytes
    // is negative as an int and is refused.
    for (int i = 0; i < iovcnt; i++) {
        if ((int)iov[i].iov_len < 0 || (auio->uio_resid += (int)iov[i].iov_len) < 0)
            return osErrInvalid;
    }
    return 0;
}

// Returns the bytes sent or a negated error. The address copy belongs to this function and is
// freed on each path that made one, while the control mbuf is handed over to pru_sosend.
int sendit(SocketSlot* slot, struct msghdr* mp, int flags) {
    struct socket* so = slot->so;
    struct uio auio;
    if (uioLength(&auio, mp->msg_iov, mp->msg_iovlen, UIO_WRITE))
        return -osErrInvalid;
    struct sockaddr* to = nullptr;
    struct mbuf* control = nullptr;
    int error = 0;
    if (mp->msg_name) {
        error = getsockaddr(&to, mp->msg_name, mp->msg_namelen);
        if (error)
            return -error;
    }
    if (mp->msg_control) {
        // Control data must hold at least one cmsghdr before it is copied into an mbuf.
        if (mp->msg_controllen < sizeof(struct cmsghdr))
            error = osErrInvalid;
        else
            error = sockargs(&control, mp->msg_control, mp->msg_controllen, MT_CONTROL);
        if (error) {
            if (to)
                free(to, M_TEMP);
            return -error;
        }
    }
    int len = auio.uio_resid;
    error = (*so->so_proto->pr_usrreqs->pru_sosend)(so, to, &auio, nullptr, control, flags, sysp);
    // A stream that stopped midway reports its progress: if 400 of 1000 bytes remain on
    // osErrWouldBlock, the error is dropped and 600 is returned. Atomic protocols keep the error,
    // because their messages are not sent in part.
    if (error && auio.uio_resid != len && !(so->so_proto->pr_flags & PR_ATOMIC) &&
        (error == osErrRestart || error == osErrInterrupted || error == osErrWouldBlock))
        error = 0;
    if (to)
        free(to, M_TEMP);
    // A buffer shortage in the protocol reads as "try again later". Shortages while copying the
    // address or control data returned earlier and keep their own code.
    if (error == osErrNoBufferSpace)
        error = osErrWouldBlock;
    return error ? -error : len - auio.uio_resid;
}

// Returns the bytes received or a negated error, and updates the name length, control length and
// flags in `mp`. Callers pass a local msghdr, so their own is not altered by a failure.
int recvit(SocketSlot* slot, struct msghdr* mp) {
    struct socket* so = slot->so;
    struct uio auio;
    if (uioLength(&auio, mp->msg_iov, mp->msg_iovlen, UIO_READ))
        return -osErrInvalid;
    int len = auio.uio_resid;
    struct sockaddr* fromsa = nullptr;
    struct mbuf* control = nullptr;
    // Without a control buffer the protocol gets a null pointer instead of a place to return
    // control data.
    int error = (*so->so_proto->pr_usrreqs->pru_soreceive)(so, &fromsa, &auio, nullptr,
                                                           mp->msg_control ? &control : nullptr, &mp->msg_flags);
    // Data already moved counts as success: the count is returned and the interruption is dropped.
    if (error && auio.uio_resid != len &&
        (error == osErrRestart || error == osErrInterrupted || error == osErrWouldBlock))
        error = 0;
    int result = -error;
    if (error == 0) {
        result = len - auio.uio_resid;
        if (mp->msg_name) {
            int alen = mp->msg_namelen;
            // When the protocol supplied no address, fromsa is null and the name length becomes 0.
            copyAddressOut(fromsa, mp->msg_name, &alen);
            mp->msg_namelen = alen;
        }
        if (mp->msg_control) {
            int room = mp->msg_controllen;
            caddr_t ctlbuf = mp->msg_control;
            // Packs the control chain into the caller's buffer. With room for 20 and mbufs of 12
            // and 16 bytes, 12 and then 8 are copied, MSG_CTRUNC is set and msg_controllen ends as
            // 20.
            for (struct mbuf* m = control; m && room > 0; m = m->m_next) {
                int tocopy = m->m_len;
                if (room < m->m_len) {
                    mp->msg_flags |= MSG_CTRUNC;
                    tocopy = room;
                }
                bcopy(mtod(m, caddr_t), ctlbuf, tocopy);
                ctlbuf += tocopy;
                room -= tocopy;
            }
            mp->msg_controllen = ctlbuf - mp->msg_control;
        }
        // Set even for a result of 0 bytes. sock_wake_async reads it to decide whether a readable
        // socket deserves another wake-up.
        slot->consumed = 1;
    }
    // The address and control chain belong to this function once received, and are released on
    // success and failure alike.
    if (fromsa)
        free(fromsa, M_TEMP);
    if (control)
        m_freem(control);
    return result;
}

// A message's vector on the stack (up to 7 elements) or from malloc.
struct MessageVector {
    struct iovec small[UIO_SMALLIOV - 1];
    struct iovec* iov = small;
    int take(const struct msghdr* message) {
        // The count is bounded before it is used to size the allocation and the copy.
        if (message->msg_iovlen >= UIO_MAXIOV || message->msg_iovlen < 0)
            return osErrMessageTooLong;
        if (message->msg_iovlen >= UIO_SMALLIOV) {
            iov = static_cast<struct iovec*>(malloc(sizeof(struct iovec) * message->msg_iovlen, M_TEMP, M_NOWAIT));
            if (iov == nullptr)
                return osErrNoBufferSpace;
        }
        // The transfer works on this copy, since BSD's uio routines advance the vector's bases and
        // lengths as they go. The caller's vector stays as it was.
        bcopy(message->msg_iov, iov, sizeof(struct iovec) * message->msg_iovlen);
        return 0;
    }
    // Frees a heap vector when the caller's frame ends, so sock_sendmsg and sock_recvmsg need no
    // release of their own.
    ~MessageVector() {
        if (iov != small)
            free(iov, M_TEMP);
    }
};
}  // namespace

// Must run before any socket call. The three identity records are linked to each other and reached
// through sysp.
void sd_init() {
    account = {};
    credentials = {};
    credentials.cr_ref = 1;
    credentials.cr_ngroups = 1;
    credentials.cr_uidinfo = &account;
    processCredentials = {&credentials, 0, 0};
    process = {&processCredentials, &credentials, RLIM_INFINITY};
    sysp = &process;
    socktab = static_cast<SocketSlot*>(malloc(sizeof(SocketSlot) * maxsockets, M_TEMP, M_NOWAIT));
    // With both pointers null, getsock2 rejects every descriptor and sdalloc finds no slot, so
    // later calls return errors instead of touching the table.
    if (socktab == nullptr || !sock_make_event_queue(maxsockets)) {
        socktab = nullptr;
        sockfree = nullptr;
        return;
    }
    bzero(socktab, sizeof(SocketSlot) * maxsockets);
    // Chains the slots in ascending order, so with three slots the list is 0, 1, 2 and the first
    // descriptor handed out is 0. `index` is fixed here and survives reuse.
    for (int i = 0; i < maxsockets; i++) {
        socktab[i].index = i;
        socktab[i].next = i + 1 < maxsockets ? &socktab[i + 1] : nullptr;
    }
    sockfree = &socktab[0];
}

// Takes the head of the free list under splnet, or returns null when it is empty. The slot's `so`
// is still null, so getsock2 treats it as closed until the caller stores a socket.
SocketSlot* sdalloc() {
    unsigned s = splnet();
    SocketSlot* slot = sockfree;
    if (slot)
        sockfree = slot->next;
    splx(s);
    return slot;
}

void sdfree(SocketSlot* slot) {
    // Clears queued events before the slot can be handed out again, so they are not served to its
    // next socket.
    sock_forget_events(slot);
    unsigned s = splnet();
    slot->so = nullptr;
    slot->readCallback = slot->writeCallback = nullptr;
    slot->readArgument = slot->writeArgument = nullptr;
    slot->events = 0;
    slot->consumed = 0;
    // The slot goes to the front of the list, so a just closed descriptor is the next one reused.
    slot->next = sockfree;
    sockfree = slot;
    splx(s);
}

SocketSlot* getsock2(int s) {
    // The range tests come before the index. A slot without a socket counts as closed even when it
    // is off the free list.
    if (s < 0 || s >= maxsockets || socktab == nullptr || socktab[s].so == nullptr)
        return nullptr;
    return &socktab[s];
}

// Declares `slot` in the calling function and returns from it on a bad descriptor, so it belongs
// at the top, before anything that would need releasing.
#define SLOT_OR_FAIL(slot, s)          \
    SocketSlot* slot = getsock2(s);    \
    if (slot == nullptr)               \
        return -osErrBadDescriptor;

// The slot is taken first, so a full table fails before a socket exists. If socreate fails, the
// slot goes back.
int sock_socket(int family, int type, int protocol) {
    SocketSlot* slot = sdalloc();
    if (slot == nullptr)
        return -osErrSocketTableFull;
    struct socket* so;
    int error = socreate(family, &so, type, protocol, sysp);
    if (error) {
        sdfree(slot);
        return -error;
    }
    slot->so = so;
    // Slot and socket now point at each other; sock_has_events checks both directions before it
    // trusts the descriptor.
    so->so_sd = slot->index;
    setNonBlockingAndAsync(so);
    return slot->index;
}

int sock_bind(int s, const void* address, int length) {
    SLOT_OR_FAIL(slot, s);
    struct sockaddr* sa;
    int error = getsockaddr(&sa, address, length);
    if (error)
        return -error;
    // The address copy lasts only for this call and is freed whether or not the bind succeeds.
    error = sobind(slot->so, sa, sysp);
    free(sa, M_TEMP);
    return negated(error);
}

int sock_connect(int s, const void* address, int length) {
    SLOT_OR_FAIL(slot, s);
    struct socket* so = slot->so;
    // A second connect during a pending one is refused before its address is looked at.
    if ((so->so_state & SS_NBIO) && (so->so_state & SS_ISCONNECTING))
        return -osErrAlreadyInProgress;
    struct sockaddr* sa;
    int error = getsockaddr(&sa, address, length);
    if (error)
        return -error;
    error = soconnect(so, sa, sysp);
    free(sa, M_TEMP);
    // soconnect returning 0 may only mean that the attempt has started. If SS_ISCONNECTING is
    // still set, write interest is turned on so that completion can reach the write callback, and
    // the caller gets osErrInProgress.
    if (error == 0 && (so->so_state & SS_NBIO) && (so->so_state & SS_ISCONNECTING)) {
        slot->events |= sockInterestWrite;
        return -osErrInProgress;
    }
    so->so_state &= ~SS_ISCONNECTING;
    return negated(error);
}

int sock_listen(int s, int backlog) {
    SLOT_OR_FAIL(slot, s);
    return negated(solisten(slot->so, backlog, sysp));
}

int sock_accept(int s, void* address, int* length) {
    SLOT_OR_FAIL(headSlot, s);
    struct socket* head = headSlot->so;
    // splnet is held until the connection has left the queue and been tied to a slot, so no
    // protocol activity sees the listener half changed.
    unsigned spl = splnet();
    if ((head->so_options & SO_ACCEPTCONN) == 0) {
        splx(spl);
        return -osErrInvalid;
    }
    if (TAILQ_EMPTY(&head->so_comp) && head->so_error == 0) {
        splx(spl);
        return -osErrWouldBlock;
    }
    // A pending error takes precedence over waiting connections and is cleared, so it is reported
    // once.
    if (head->so_error) {
        int error = head->so_error;
        head->so_error = 0;
        splx(spl);
        return -error;
    }
    struct socket* so = TAILQ_FIRST(&head->so_comp);
    TAILQ_REMOVE(&head->so_comp, so, so_list);
    head->so_qlen--;
    SocketSlot* slot = sdalloc();
    // With no free slot the connection returns to the head and so_qlen is restored, so it is still
    // first in line for the next accept.
    if (slot == nullptr) {
        TAILQ_INSERT_HEAD(&head->so_comp, so, so_list);
        head->so_qlen++;
        splx(spl);
        return -osErrSocketTableFull;
    }
    // Detaches the connection from the listener before it becomes a descriptor of its own.
    so->so_state &= ~SS_COMP;
    so->so_head = nullptr;
    slot->so = so;
    so->so_sd = slot->index;
    splx(spl);
    struct sockaddr* sa = nullptr;
    int error = soaccept(so, &sa);
    if (error == 0 && address)
        copyAddressOut(sa, address, length);
    else if (error == 0 && length)
        *length = 0;
    if (sa)
        free(sa, M_TEMP);
    if (error) {
        // Cleared before soclose, so a wake-up during the close finds no descriptor. The slot is
        // freed only afterwards.
        so->so_sd = -1;
        soclose(so);
        sdfree(slot);
        return -error;
    }
    // Marks the listener, not the new socket: if more connections wait, sock_wake_async can
    // announce them after the read callback.
    headSlot->consumed = 1;
    setNonBlockingAndAsync(so);
    return slot->index;
}

int sock_getsockopt(int s, int level, int name, void* value, int* length) {
    SLOT_OR_FAIL(slot, s);
    // A null length pointer means a value size of 0. sopt_valsize carries the room in and the
    // option's size out.
    int valsize = length ? *length : 0;
    if (valsize < 0)
        return -osErrInvalid;
    struct sockopt sopt = {SOPT_GET, level, name, value, (size_t)valsize, nullptr};
    int error = sogetopt(slot->so, &sopt);
    if (error == 0 && length)
        *length = (int)sopt.sopt_valsize;
    return negated(error);
}

int sock_setsockopt(int s, int level, int name, const void* value, int length) {
    SLOT_OR_FAIL(slot, s);
    // A null value is accepted only with length 0. This test comes first, so null with a negative
    // length gives osErrBadAddress.
    if (value == nullptr && length != 0)
        return -osErrBadAddress;
    if (length < 0)
        return -osErrInvalid;
    struct sockopt sopt = {SOPT_SET, level, name, const_cast<void*>(value), (size_t)length, nullptr};
    return negated(sosetopt(slot->so, &sopt));
}

namespace {
int getname(int s, void* address, int* length, bool peer) {
    SLOT_OR_FAIL(slot, s);
    struct socket* so = slot->so;
    if (length && *length < 0)
        return -osErrInvalid;
    // The peer's name needs a connected or confirming socket; the local name does not.
    if (peer && (so->so_state & (SS_ISCONNECTED | SS_ISCONFIRMING)) == 0)
        return -osErrNotConnected;
    struct sockaddr* sa = nullptr;
    int error = peer ? (*so->so_proto->pr_usrreqs->pru_peeraddr)(so, &sa)
                     : (*so->so_proto->pr_usrreqs->pru_sockaddr)(so, &sa);
    if (error == 0)
        copyAddressOut(sa, address, length);
    if (sa)
        free(sa, M_TEMP);
    return negated(error);
}
}  // namespace

int sock_getsockname(int s, void* address, int* length) { return getname(s, address, length, false); }
int sock_getpeername(int s, void* address, int* length) { return getname(s, address, length, true); }

int sock_sendto(int s, const void* buffer, int length, int flags, const void* to, int tolength) {
    SLOT_OR_FAIL(slot, s);
    struct socket* so = slot->so;
    struct iovec iov = {const_cast<void*>(buffer), (size_t)length};
    struct msghdr msg = {static_cast<caddr_t>(const_cast<void*>(to)), (u_int)tolength, &iov, 1, nullptr, 0, 0};
    int result = sendit(slot, &msg, flags);
    // The write callback is one-shot, its interest bit being cleared before each call, so a
    // successful send asks for the next one. The comparison guards against the slot having been
    // closed or reused while the send ran.
    if (result >= 0 && slot->so == so)
        slot->events |= sockInterestWrite;
    return result;
}

int sock_sendmsg(int s, const struct msghdr* message, int flags) {
    SLOT_OR_FAIL(slot, s);
    MessageVector vector;
    int error = vector.take(message);
    if (error)
        return -error;
    // The vector pointer is swapped in a local copy, leaving the caller's const message untouched.
    struct msghdr msg = *message;
    msg.msg_iov = vector.iov;
    return sendit(slot, &msg, flags);
}

int sock_recvfrom(int s, void* buffer, int length, int flags, void* from, int* fromlength) {
    SLOT_OR_FAIL(slot, s);
    struct iovec iov = {buffer, (size_t)length};
    // Name room is 0 unless both `from` and `fromlength` are given, so an address without a length
    // pointer receives nothing.
    struct msghdr msg = {static_cast<caddr_t>(from), from && fromlength ? (u_int)*fromlength : 0u,
                         &iov, 1, nullptr, 0, flags};
    int result = recvit(slot, &msg);
    if (result >= 0 && fromlength)
        *fromlength = msg.msg_namelen;
    return result;
}

int sock_recvmsg(int s, struct msghdr* message, int flags) {
    SLOT_OR_FAIL(slot, s);
    MessageVector vector;
    int error = vector.take(message);
    if (error)
        return -error;
    struct msghdr msg = *message;
    msg.msg_iov = vector.iov;
    // The receive flags come from the parameter; what the caller left in msg_flags is ignored.
    msg.msg_flags = flags;
    int result = recvit(slot, &msg);
    if (result >= 0) {
        // The working vector dies with this function, so the caller's own pointer is put back
        // before the updated message is copied out.
        msg.msg_iov = message->msg_iov;
        *message = msg;
    }
    return result;
}

int sock_shutdown(int s, int how) {
    SLOT_OR_FAIL(slot, s);
    return negated(soshutdown(slot->so, how));
}

int sock_ioctl(int s, u_long request, void* argument) {
    SLOT_OR_FAIL(slot, s);
    struct socket* so = slot->so;
    int* value = static_cast<int*>(argument);
    switch (request) {
    case 0x8004667C:  // set owner
    case 0x80047308:  // set process group
    case 0x4004667B:  // get owner
    case 0x40047309:  // get process group
        // These four requests answer a plain -1, not a negated OsErrno.
        return -1;
    case 0x8004667D:  // asynchronous notification
        if (*value) {
            so->so_state |= SS_ASYNC;
            so->so_rcv.sb_flags |= SB_ASYNC;
            so->so_snd.sb_flags |= SB_ASYNC;
        } else {
            so->so_state &= ~SS_ASYNC;
            so->so_rcv.sb_flags &= ~SB_ASYNC;
            so->so_snd.sb_flags &= ~SB_ASYNC;
        }
        return 0;
    // Clearing this also changes sock_connect, which reports a pending connect only while SS_NBIO
    // is set.
    case 0x8004667E:  // non-blocking
        if (*value)
            so->so_state |= SS_NBIO;
        else
            so->so_state &= ~SS_NBIO;
        return 0;
    case 0x4004667F:  // bytes to read
        *value = so->so_rcv.sb_cc;
        return 0;
    case 0x40047307:  // at the out-of-band mark
        *value = (so->so_state & SS_RCVATMARK) != 0;
        return 0;
    default:
        break;
    }
    // Bits 8 to 15 hold the request's group letter: 0x6910 gives 0x69, 'i', and goes to ifioctl.
    // Groups other than 'i' and 'r' go to the protocol.
    int group = (request >> 8) & 0xFF;
    int error;
    if (group == 'i')
        error = ifioctl(so, request, static_cast<caddr_t>(argument), sysp);
    else if (group == 'r')
        error = rtioctl(request, static_cast<caddr_t>(argument), sysp);
    else
        error = (*so->so_proto->pr_usrreqs->pru_control)(so, request, static_cast<caddr_t>(argument), nullptr, sysp);
    return negated(error);
}

int sock_close(int s) {
    SLOT_OR_FAIL(slot, s);
    struct socket* so = slot->so;
    // Both marks are cleared before soclose, so a wake-up still queued or raised by the close is
    // dropped. The slot is freed after it, even when soclose reports an error, so the descriptor
    // is gone either way.
    so->so_wakeposted = 0;
    so->so_sd = -1;
    int error = soclose(so);
    sdfree(slot);
    return negated(error);
}

namespace {
// Sets or clears one callback; a socket already ready gets its first call from a signal.
void setCallback(SocketSlot* slot, SockCallback* callback, void** argument, SockCallback function, void* arg,
                 int interest, int ready, void (*post)(SocketSlot*)) {
    *callback = function;
    *argument = arg;
    // Removing a callback also drops its interest bit, so wake-ups stop polling for that
    // direction.
    if (function == nullptr) {
        slot->events &= ~interest;
        return;
    }
    slot->events |= interest;
    // The function and argument are already stored, so the queued announcement will find them.
    if (sopoll(slot->so, ready, slot->so->so_cred, sysp))
        post(slot);
}
}  // namespace

// `which` may name both directions, which then share one function and argument. With neither bit
// set nothing changes and the result is still 0.
int sock_eventNotify(int s, int which, SockCallback function, void* argument, int) {
    SLOT_OR_FAIL(slot, s);
    if (which & sockEventRead)
        setCallback(slot, &slot->readCallback, &slot->readArgument, function, argument, sockInterestRead, POLLIN,
                    sock_post_read);
    if (which & sockEventWrite)
        setCallback(slot, &slot->writeCallback, &slot->writeArgument, function, argument, sockInterestWrite,
                    POLLOUT, sock_post_write);
    return 0;
}

int sock_poll(int s, int events) {
    SLOT_OR_FAIL(slot, s);
    // The sockEvent bits are translated to poll bits for sopoll and back again for the result; 0
    // means nothing asked for is ready.
    int asked = ((events & sockEventRead) ? POLLIN : 0) | ((events & sockEventWrite) ? POLLOUT : 0);
    int ready = sopoll(slot->so, asked, slot->so->so_cred, sysp);
    return ((ready & POLLIN) ? sockEventRead : 0) | ((ready & POLLOUT) ? sockEventWrite : 0);
}

// Writable: a newer object of this driver copies its slots over it.
SocketOpTable sock_ops = {
    sock_socket,      sock_bind,        sock_connect,  sock_listen,      sock_accept,   sock_getsockopt,
    sock_setsockopt,  sock_getsockname, sock_getpeername, sock_sendto,   sock_sendmsg,  sock_recvfrom,
    sock_recvmsg,     sock_shutdown,    sock_ioctl,    sock_close,       sock_eventNotify, sock_poll,
};
