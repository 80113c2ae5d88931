// The AF_INET family: creation and destruction of socks, bind, connect,
// listen, accept, names, data calls, shutdown, options and ioctls.
#include <string.h>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/layers.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/NetBytes.h"
#include "prom/driverapi/OsErrno.h"

namespace {

constexpr uint8_t IPPROTO_TCP = 6;
constexpr uint8_t IPPROTO_UDP = 17;
constexpr int SOL_SOCKET = 1;
// inet_listen clamps to this, and the result has to fit the uint8_t max_ack_backlog, so it can't
// go above 255.
constexpr int MAX_BACKLOG = 128;
constexpr uint32_t STCH_POISON = 0x77777777;
constexpr unsigned long DESTROY_RETRY_TICKS = 1000;

// States in which a connect has completed.
bool connected(const sock* sk) {
    // TCP_SYN_RECV counts too, so a sock in that state can already give its peer's name, be shut
    // down, or finish a pending inet_connect.
    switch (sk->state) {
    case TCP_ESTABLISHED:
    case TCP_CLOSE_WAIT:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_SYN_RECV:
        return true;
    default:
        return false;
    }
}

// A dead sock, or one whose socket pointer inet_release has cleared, has no owner to wake, and the
// event is dropped. The result is 0 either way.
int wake_owner(sock* sk, int how) {
    if (!sk->dead && sk->socket && sk->socket->ops && sk->socket->ops->wake_async)
        sk->socket->ops->wake_async(sk->socket, how);
    return 0;
}

// A pending error, reported once.
int take_error(sock* sk) {
    // Reading and clearing happen with interrupts off, so an error set by an interrupt between the
    // two steps can't be wiped out unreported.
    unsigned level = Koral_driverDisableInterrupts();
    int err = sk->err;
    sk->err = 0;
    Koral_driverEnableInterrupts(level);
    return -err;
}

// Each buffer is taken off the queue before it is freed, so the queue never holds a freed buffer.
// The value of rw is handed on to kfree_skb: destroy_sock gives 0 for the write queue and 1 for
// the backlog.
void free_queue(sk_buff_head* queue, int rw) {
    while (sk_buff* skb = skb_dequeue(queue))
        kfree_skb(skb, rw);
}

sock* of(P_Sock p) { return static_cast<sock*>(p); }

}  // namespace

// inet_create installs these three as a new sock's callbacks. State changes and error reports
// share the third.
int def_callbackRead(sock* sk) { return wake_owner(sk, SOCK_EV_READ); }
int def_callbackWrite(sock* sk) { return wake_owner(sk, SOCK_EV_WRITE); }
int def_callbackState(sock* sk) { return wake_owner(sk, SOCK_EV_STATE); }

// Strips the sock of its port, timers and buffers, then frees it if nothing still counts on it;
// otherwise the destroy timer is set for another try. The steps must therefore bear repeating: on
// a second pass remove_sock finds nothing to unlink and the queues are simply empty. After this
// call the caller must not touch sk, as it may be gone.
void destroy_sock(sock* sk) {
    sk->inuse = 1;
    if (!sk->dead)
        sk->write_space(sk);
    if (sk->delivering) {
        // The owner closed it from inside a delivery to it: the delivery
        // still uses it, and its chain link; the destroy timer retries.
        sk->destroy = 1;
        // remove_sock has not run yet at this point. It would null sk->next, which the running
        // delivery may still follow to the next sock of the chain.
        sk->inuse = 0;
        reset_timer(sk, TIME_DESTROY, DESTROY_RETRY_TICKS);
        return;
    }
    unsigned level = Koral_driverDisableInterrupts();
    remove_sock(sk);
    // queueInfo points at a pointer kept elsewhere. That pointer is nulled first, with interrupts
    // off, so its holder doesn't go on using it once the sock is being taken apart.
    if (sk->queueInfo) {
        *sk->queueInfo = nullptr;
        sk->queueInfo = nullptr;
    }
    Koral_driverEnableInterrupts(level);

    // The timers stop before the buffers are freed; reset_timer below may set the sock's timer
    // again for the retry.
    delete_timer(sk);
    del_timer(&sk->retransmit_timer);

    // The field is cleared before the buffer is freed and read again on each turn, so a buffer put
    // there in the meantime is freed as well.
    while (sk_buff* skb = sk->partial) {
        sk->partial = nullptr;
        del_timer(&sk->partial_timer);
        kfree_skb(skb, 0);
    }
    free_queue(&sk->write_queue, 0);

    // A sock that is not yet dead keeps its receive queue; the queue is emptied on a pass that
    // finds dead set.
    if (sk->dead) {
        while (sk_buff* skb = skb_dequeue(&sk->receive_queue)) {
            if (skb->sk && skb->sk != sk) {
                // A connection not yet accepted.
                skb->sk->dead = 1;
                // dead is set before close, since no owner will ever release this connection.
                skb->sk->prot->close(skb->sk, 0);
            }
            kfree_skb(skb, 1);
        }
    }

    level = Koral_driverDisableInterrupts();
    // This list runs through link3, apart from the next link of the ordinary queues. The following
    // buffer is read before kfree_skb, because skb can't be used afterwards. A buffer whose next
    // is set also sits on another list and has to leave it first.
    for (sk_buff* skb = sk->send_head; skb;) {
        sk_buff* next = skb->link3;
        if (skb->next)
            skb_unlink(skb);
        skb->link3 = nullptr;
        kfree_skb(skb, 0);
        skb = next;
    }
    sk->send_head = nullptr;
    Koral_driverEnableInterrupts(level);
    free_queue(&sk->back_log, 1);

    // These two bits must not hold up the free. Any other bit left in wrsp_waiting still does,
    // through the test below.
    sk->wrsp_waiting &= ~(WRSP_WANTED | WRSP_RING);

    // One nonzero count or waiting mark is enough to keep the memory. If wmem_alloc is still 1500,
    // for instance, the sock stays allocated and the timer tries again after DESTROY_RETRY_TICKS.
    if (sk->dead && !sk->rmem_alloc && !sk->wmem_alloc && !sk->wrsp_waiting && !sk->stch_waiting &&
        !sk->data_waiting) {
        Koral_driverDeallocate(sk);
        return;
    }
    sk->destroy = 1;
    sk->ack_backlog = 0;
    sk->inuse = 0;
    reset_timer(sk, TIME_DESTROY, DESTROY_RETRY_TICKS);
}

namespace {

// Picks the protocol table from type and protocol, fills in the defaults and lets the protocol's
// init have the last word. Types 1 and 4 lead to TCP, 2 to UDP and 3 to raw. For TCP and UDP,
// protocol 0 means the default, and any other number than their own is refused. *out is written on
// success alone.
int inet_create(socket* sock_entry, int type, int protocol, P_Sock* out) {
    auto* sk = static_cast<sock*>(Koral_driverAllocate(sizeof(sock)));
    if (!sk)
        return -osErrNoBufferSpace;
    // Later code relies on the zeros: num 0 means no port yet, connState 0 means no connect begun,
    // and null pointers mean nothing is held.
    memset(sk, 0, sizeof *sk);
    proto* prot;
    switch (type) {
    case 1:
    case 4:
        if (protocol && protocol != IPPROTO_TCP) {
            Koral_driverDeallocate(sk);
            return -osErrProtocolNotSupported;
        }
        protocol = IPPROTO_TCP;
        prot = &tcp_prot;
        break;
    case 2:
        if (protocol && protocol != IPPROTO_UDP) {
            Koral_driverDeallocate(sk);
            return -osErrProtocolNotSupported;
        }
        protocol = IPPROTO_UDP;
        prot = &udp_prot;
        break;
    case 3:
        // A raw sock has no default protocol, so 0 is refused. Its num is the protocol number, not
        // a port; being nonzero, it also makes inet_autobind leave the sock alone.
        if (!protocol) {
            Koral_driverDeallocate(sk);
            return -osErrProtocolNotSupported;
        }
        prot = &raw_prot;
        sk->reuse = 1;
        sk->num = uint16_t(protocol);
        break;
    default:
        Koral_driverDeallocate(sk);
        return -osErrSocketTypeNotSupported;
    }
    sk->socket = sock_entry;
    sk->type = uint16_t(type);
    sk->protocol = uint8_t(protocol);
    sk->prot = prot;
    sk->sndbuf = sk->rcvbuf = SK_BUF_MAX;
    sk->rto = 60;
    sk->cong_window = 1;
    sk->max_unacked = 2048;
    sk->mtu = 576;
    sk->priority = 1;
    sk->ip_ttl = 64;
    sk->ip_tos = 0;
    sk->ip_mc_ttl = 1;
    sk->ip_mc_loop = 1;
    sk->state = TCP_CLOSE;
    sk->saddr = ip_my_addr();
    sk->daddr = 0;
    sk->dummy_th.doff = 5;
    // The timer carries the sock's address in 32 bits, so the address must fit in them.
    sk->timer.data = uint32_t(reinterpret_cast<uintptr_t>(sk));
    sk->timer.function = net_timer;
    skb_queue_head_init(&sk->back_log);
    skb_queue_head_init(&sk->write_queue);
    skb_queue_head_init(&sk->receive_queue);
    sk->state_change = def_callbackState;
    sk->error_report = def_callbackState;
    sk->data_ready = def_callbackRead;
    sk->write_space = def_callbackWrite;
    // At this point num is nonzero for raw socks alone; the others enter the hash in inet_bind or
    // inet_autobind. put_sock reads sk->prot and sk->saddr, so both must be set before it.
    if (sk->num) {
        put_sock(sk->num, sk);
        sk->dummy_th.source = netOrder16(sk->num);
    }
    if (prot->init) {
        // An error from init, such as the "not supported" answer of the absent transports, undoes
        // the whole creation and goes back to the caller.
        int err = prot->init(sk);
        if (err) {
            sk->dead = 1;  // no owner holds it: destroy frees it
            destroy_sock(sk);
            return err;
        }
    }
    *out = sk;
    return 0;
}

// The new sock shares type and protocol with the old one, nothing else: port, addresses, options
// and queues start afresh.
int inet_dup(P_Sock old, P_Sock* out, socket* newsock) {
    return inet_create(newsock, of(old)->type, of(old)->protocol, out);
}

// Detaches the owner. The owner is told of the change while sk->socket is still set, then the
// protocol closes, and only then is the sock marked dead. A null handle counts as already
// released.
int inet_release(P_Sock p) {
    sock* sk = of(p);
    if (!sk)
        return 0;
    sk->state_change(sk);
    ip_mc_drop_socket(sk);
    if (!sk->linger && sk->dead)
        Koral_driverPrintf("Gurka i close, dead is %d\n", sk->dead);
    sk->prot->close(sk, 0);
    sk->dead = 1;
    sk->inuse = 1;
    // Interrupts stay off from release_sock until the socket pointer is gone, so no interrupt sees
    // the sock half detached.
    unsigned level = Koral_driverDisableInterrupts();
    release_sock(sk);
    if (uint32_t(sk->stch_waiting) == STCH_POISON)
        Koral_driverPrintf("mutilating memory for sock %x\n", unsigned(reinterpret_cast<uintptr_t>(sk)));
    sk->socket = nullptr;
    Koral_driverEnableInterrupts(level);
    // A TCP sock may outlive its owner while the closing exchange with the peer goes on, so it is
    // not destroyed here.
    if (sk->protocol != IPPROTO_TCP)
        destroy_sock(sk);
    return 0;
}

// Gives a closed sock its local address and port. TCP and UDP socks can be bound once, as a
// nonzero num is refused. A raw sock takes just the address, because its num already holds the
// protocol.
int inet_bind(P_Sock p, const void* address, int length) {
    sock* sk = of(p);
    if (sk->state != TCP_CLOSE)
        return -osErrInvalidState;
    if (length < int(sizeof(sockaddr_in)) || !address)
        return -osErrInvalid;
    bool raw = sk->prot == &raw_prot;
    if (!raw && sk->num)
        return -osErrInvalid;
    sockaddr_in addr;
    memcpy(&addr, address, sizeof addr);
    uint16_t snum = 0;
    if (!raw) {
        snum = netOrder16(addr.sin_port);
        // Port 0 asks for a free port of the system's choice.
        if (!snum)
            snum = get_new_socknum(sk->prot, 0);
    }
    // Address 0 stands for any local address and needs no check.
    if (addr.sin_addr) {
        int kind = ip_chk_addr(addr.sin_addr);
        if (kind != IS_MYADDR && kind != IS_MULTICAST)
            return -osErrAddressNotAvailable;
    }
    sk->saddr = addr.sin_addr;
    if (raw)
        return 0;
    unsigned level = Koral_driverDisableInterrupts();
    // Without reuse on sk, any sock with the same port is a conflict, whatever its address. With
    // reuse, a conflict needs the same address too, and the other sock must lack reuse or be
    // listening. Two socks on port 5000 with different addresses can thus coexist if the second
    // one has reuse set.
    for (sock* other = sk->prot->sock_array[snum & (SOCK_ARRAY_SIZE - 1)]; other; other = other->next) {
        if (other->num != snum)
            continue;
        if (!sk->reuse) {
            Koral_driverEnableInterrupts(level);
            return -osErrAddressInUse;
        }
        if (other->saddr != sk->saddr)
            continue;
        if (!other->reuse || other->state == TCP_LISTEN) {
            Koral_driverEnableInterrupts(level);
            return -osErrAddressInUse;
        }
    }
    Koral_driverEnableInterrupts(level);
    // put_sock overwrites sk->next, which would cut a chain if the sock were still linked in one,
    // so it is unlinked first.
    remove_sock(sk);
    put_sock(snum, sk);
    sk->dummy_th.source = netOrder16(sk->num);
    // With no peer address or port, get_sock lets a datagram or segment from any peer match.
    sk->daddr = 0;
    sk->dummy_th.dest = 0;
    return 0;
}

// Doesn't wait: the first call starts the connect and later calls ask how it went. connState is 0
// before a connect, 1 while one is under way and 2 once its success has been reported.
int inet_connect(P_Sock p, const void* address, int length) {
    sock* sk = of(p);
    if (sk->connState == 1 && connected(sk)) {
        sk->connState = 2;
        return 0;
    }
    // This relies on the numeric order of the states: those above TCP_FIN_WAIT2 are taken as not
    // connecting or connected.
    bool beyond = sk->state > TCP_FIN_WAIT2;
    if (beyond && sk->connState == 1) {
        // The attempt has ended. The pending error is handed out once, and connState 0 lets the
        // next call start a new connect.
        sk->connState = 0;
        return take_error(sk);
    }
    if (!beyond && sk->connState == 1) {
        // For TCP a repeated call answers "already in progress"; other protocols go on to the
        // state test below.
        if (sk->protocol == IPPROTO_TCP)
            return -osErrAlreadyInProgress;
    } else {
        if (inet_autobind(sk)) {
            Koral_driverPrintf("auto_bind failed\n");
            return -osErrWouldBlock;
        }
        if (!sk->prot->connect)
            return -osErrNotSupported;
        int err = sk->prot->connect(sk, address, length);
        if (err < 0)
            return err;
        sk->connState = 1;
    }
    // A protocol that reaches TCP_ESTABLISHED inside its connect succeeds on the first call;
    // otherwise the caller has to ask again.
    if (sk->state != TCP_ESTABLISHED)
        return -osErrInProgress;
    sk->connState = 2;
    return 0;
}

// The new sock comes from the protocol's accept and is tied to newsock here, so its callbacks can
// reach an owner from then on. On failure *out is left alone and sk->err is cleared, as the
// returned code already tells the caller.
int inet_accept(P_Sock p, P_Sock* out, socket* newsock) {
    sock* sk = of(p);
    if (!sk->prot->accept)
        return -osErrNotSupported;
    sock* newsk = nullptr;
    int err = sk->prot->accept(sk, &newsk);
    if (err) {
        sk->err = 0;
        return err;
    }
    newsk->socket = newsock;
    *out = newsk;
    return 0;
}

int inet_getname(P_Sock p, void* address, int* length, int peer) {
    sock* sk = of(p);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    if (peer) {
        if (!connected(sk))
            return -osErrNotConnected;
        // Ports and addresses are stored in network order, as sockaddr_in wants them, so nothing
        // is swapped.
        sin.sin_port = sk->dummy_th.dest;
        sin.sin_addr = sk->daddr;
    } else {
        sin.sin_port = sk->dummy_th.source;
        sin.sin_addr = sk->saddr;
    }
    // At most the caller's length is written; the full length is reported.
    if (address && length) {
        int room = *length < 0 ? 0 : *length;
        memcpy(address, &sin, size_t(room) < sizeof sin ? size_t(room) : sizeof sin);
    }
    if (length)
        *length = sizeof sin;
    return 0;
}

int inet_poll(P_Sock p, int code) {
    sock* sk = of(p);
    return sk->prot->poll ? sk->prot->poll(sk, code) : 0;
}

// Sorts commands by number and hands most of them, argument unchanged, to the routing, ARP or
// device code. A number matching no case and outside 0x8911 to 0x8924 gives -1.
int inet_ioctl(P_Sock p, unsigned command, void* argument) {
    sock* sk = of(p);
    switch (command) {
    case 0x8906:
        return sk->stamp.tv_sec ? 0 : -osErrNoEntry;
    case 0x890B:
    case 0x890C:
        return ip_rt_ioctl(command, argument);
    case 0x8950:
    case 0x8951:
    case 0x8952:
        return arp_ioctl(command, argument);
    case 0x8931:
    case 0x8932:
    case 0x8970:
    case 0x8971:
    case 0x8972:
    case 0x11227:
    case 0x11229:
    case 0x11230:
        return dev_ioctl(command, argument);
    default:
        if (command >= 0x8911 && command <= 0x8924)
            return dev_ioctl(command, argument);
        return -1;
    }
}

int inet_listen(P_Sock p, int backlog) {
    sock* sk = of(p);
    if (inet_autobind(sk))
        return -osErrWouldBlock;
    // The backlog is brought into 0..128: 500 becomes 128 and -5 becomes 0.
    if (backlog > MAX_BACKLOG)
        backlog = MAX_BACKLOG;
    if (backlog < 0)
        backlog = 0;
    sk->max_ack_backlog = uint8_t(backlog);
    // A second listen changes just the limit; resetting ack_backlog then would lose the count of
    // connections already waiting.
    if (sk->state != TCP_LISTEN) {
        sk->ack_backlog = 0;
        sk->state = TCP_LISTEN;
    }
    return 0;
}

// The checks every send makes first; 0 lets the send go on.
int send_checks(sock* sk) {
    // Shutdown is tested first, so a pending error stays pending behind the broken pipe answer.
    // take_error can't return 0 here unless the error was cleared in between.
    if (sk->shutdown & SEND_SHUTDOWN)
        return -osErrBrokenPipe;
    if (sk->err)
        return take_error(sk);
    if (inet_autobind(sk))
        return -osErrWouldBlock;
    return 0;
}

int inet_send(P_Sock p, const void* buffer, int length, int flags) {
    sock* sk = of(p);
    if (int err = send_checks(sk))
        return err;
    return sk->prot->write(sk, static_cast<const unsigned char*>(buffer), length, 1, unsigned(flags));
}

int inet_sendto(P_Sock p, const void* buffer, int length, int flags, const void* address, int addressLength) {
    sock* sk = of(p);
    // Tested ahead of the missing sendto, so a sock shut for sending reports a broken pipe even if
    // its protocol has no sendto.
    if (sk->shutdown & SEND_SHUTDOWN)
        return -osErrBrokenPipe;
    if (!sk->prot->sendto)
        return -osErrNotSupported;
    if (int err = send_checks(sk))
        return err;
    return sk->prot->sendto(sk, static_cast<const unsigned char*>(buffer), length, 1, unsigned(flags), address,
                            addressLength);
}

int inet_recvfrom(P_Sock p, void* buffer, int length, int flags, void* address, int* addressLength) {
    sock* sk = of(p);
    if (!sk->prot->recvfrom)
        return -osErrNotSupported;
    // A pending error is reported before any data, and reading it clears it, so the next call can
    // receive.
    if (sk->err)
        return take_error(sk);
    if (inet_autobind(sk))
        return -osErrWouldBlock;
    return sk->prot->recvfrom(sk, static_cast<unsigned char*>(buffer), length, 1, unsigned(flags), address,
                              addressLength);
}

int inet_recv(P_Sock p, void* buffer, int length, int flags) {
    // The protocol's recvfrom must therefore accept null for both the address and its length.
    return inet_recvfrom(p, buffer, length, flags, nullptr, nullptr);
}

int inet_shutdown(P_Sock p, int how) {
    sock* sk = of(p);
    if (how < 0 || how > 2)
        return -osErrInvalid;
    // Turns how into bits: 0, 1 and 2 become 1, 2 and 3, so 2 closes both directions.
    int mask = how + 1;
    // The connection came up but the owner has not called inet_connect again; the connect is
    // counted as finished.
    if (sk->connState == 1 && sk->state == TCP_ESTABLISHED)
        sk->connState = 2;
    if (!connected(sk))
        return -osErrNotConnected;
    sk->shutdown |= uint16_t(mask);
    if (sk->prot->shutdown)
        sk->prot->shutdown(sk, mask);
    return 0;
}

int inet_setsockopt(P_Sock p, int level, int option, const void* value, int length) {
    sock* sk = of(p);
    // Options of the socket level are the same for all protocols and handled in one place; other
    // levels go to the protocol, if it takes options.
    if (level == SOL_SOCKET)
        return sock_setsockopt(sk, level, option, value, length);
    if (!sk->prot->setsockopt)
        return -osErrNotSupported;
    return sk->prot->setsockopt(sk, level, option, value, length);
}

int inet_getsockopt(P_Sock p, int level, int option, void* value, int* length) {
    sock* sk = of(p);
    if (level == SOL_SOCKET)
        return sock_getsockopt(sk, level, option, value, length);
    if (!sk->prot->getsockopt)
        return -osErrNotSupported;
    return sk->prot->getsockopt(sk, level, option, value, length);
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of proto_ops.
// inetStart hands this table to "sockReg".
proto_ops inet_proto_ops = {
    AF_INET,     inet_create, inet_dup,      inet_release,  inet_bind,     inet_connect,    inet_accept,
    inet_getname, inet_poll,  inet_ioctl,    inet_listen,   inet_send,     inet_recv,       inet_sendto,
    inet_recvfrom, inet_shutdown, inet_setsockopt, inet_getsockopt, nullptr, nullptr,
};
