// "lo": frames sent on a channel are copied into one of 50 buffers and
// handed, inside the send, to the channel registered for their Ethernet type.
#include "net/linux/loopback/loopback.h"
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/NetUser.h"

namespace {

// Loops frames back to users on the same machine, without any hardware. loop_publish registers the
// driver, loopInit sets up the buffer pool and the user list, and loopOpen fills in a user's
// function pointers and lists it under its protocol. A send then runs to its end inside loop_xmit:
// copy, receive handler, transmit handler. The free list is shared with callers at interrupt
// level, so it is changed with interrupts off once the pool is in use.
constexpr int numBuffers = 50;
// 2 bytes of lead plus 4096 for the frame. With data at byte 34, the 14-byte Ethernet header ends
// at byte 48, which puts the IP header on a 4-byte boundary within the buffer.
constexpr unsigned bufBytes = 4098;
// 4096 bytes of frame less the 14-byte Ethernet header.
constexpr unsigned loopMtu = 4082;

struct listElement {
    listElement* next;
    listElement* last;
};

// A buffer: the frame head, then the data area (data at byte 34).
struct enetBuf {
    NetMsg msg;
    unsigned char buf[bufBytes];
};

// A free buffer keeps its list links over its head.
static_assert(sizeof(listElement) <= sizeof(NetMsg), "the free-list links fit the head");

struct LoopDev {
    // Set while a frame is being handed over, so a receive handler that sends on "lo" from within
    // its call gets -1.
    int tbusy;
};

LoopDev devStruct;
LoopDev* dev;
NetUser EU;
NetUser* userEntry = &EU;
listElement head;
// The list is a ring through this head; it is empty when the head points to itself.
listElement* bufHead = &head;
enetBuf* ethBufBase;
KoralDriver inLoop;

listElement* asElement(NetMsg* msg) { return reinterpret_cast<listElement*>(msg); }

void append(listElement* e) {
    e->next = bufHead;
    e->last = bufHead->last;
    bufHead->last->next = e;
    bufHead->last = e;
}

void deallocate(NetMsg* bp) {
    unsigned level = Koral_driverDisableInterrupts();
    append(asElement(bp));
    Koral_driverEnableInterrupts(level);
}

NetMsg* allocate(unsigned) {
    unsigned level = Koral_driverDisableInterrupts();
    listElement* e = bufHead->next;
    if (e == bufHead) {
        Koral_driverEnableInterrupts(level);
        Koral_driverPrintf("lo:Out of Buffers\n");
        return nullptr;
    }
    bufHead->next = e->next;
    e->next->last = bufHead;
    Koral_driverEnableInterrupts(level);
    auto* b = reinterpret_cast<enetBuf*>(e);
    // The list links lay over these bytes, so the head is cleared before its fields are set.
    memset(&b->msg, 0, sizeof b->msg);
    b->msg.deallocate = deallocate;
    b->msg.data = b->buf + 2;
    b->msg.len = 4096;
    return &b->msg;
}

void initBuffers() {
    bufHead->next = bufHead->last = bufHead;
    // The pool is allocated once; a later start reuses it and puts all the buffers back on the
    // list.
    if (!ethBufBase)
        ethBufBase = static_cast<enetBuf*>(Koral_driverAllocate(numBuffers * sizeof(enetBuf)));
    if (!ethBufBase) {
        Koral_driverPrintf("lo: could not allocate memory for buffer pool\n");
        return;
    }
    for (int i = 0; i < numBuffers; ++i)
        append(asElement(&ethBufBase[i].msg));
}

void initUserList() {
    memset(&EU, 0, sizeof EU);
    userEntry = &EU;
}

void set_mc_list(NetUser*, int, uint8_t*) {}

NetUser* findUser(uint16_t proto) {
    for (NetUser* u = userEntry->next; u; u = u->next)
        if (u->proto == proto)
            return u;
    return nullptr;
}

void defineUser(NetUser* eh) {
    eh->next = nullptr;
    for (NetUser* prev = userEntry; prev; prev = prev->next) {
        NetUser* u = prev->next;
        if (u && u->proto == eh->proto) {
            // A second user of the same protocol takes the first one's place in the list, so a
            // protocol has one receiver at a time.
            eh->next = u->next;
            prev->next = eh;
            return;
        }
        if (!u) {
            prev->next = eh;
            return;
        }
    }
}

void deleteUser(NetUser* eu) {
    for (NetUser* prev = userEntry; prev->next; prev = prev->next)
        if (prev->next == eu) {
            prev->next = eu->next;
            return;
        }
}

int loop_xmit(NetUser* teu, NetMsg* sendBuf) {
    if (!sendBuf || !dev)
        return -1;
    unsigned level = Koral_driverDisableInterrupts();
    if (dev->tbusy) {
        Koral_driverEnableInterrupts(level);
        Koral_driverPrintf("loopback: cant send message at %x\n", unsigned(reinterpret_cast<uintptr_t>(sendBuf)));
        return -1;
    }
    dev->tbusy = 1;
    Koral_driverEnableInterrupts(level);
    NetMsg* copy = allocate(sendBuf->len);
    if (!copy) {
        Koral_driverPrintf("%s: Memory squeeze, deferring packet.\n", "lo");
    } else {
        unsigned length = sendBuf->len < 4096 ? sendBuf->len : 4096;
        memcpy(copy->data, sendBuf->data, length);
        copy->len = length;
        uint16_t type;
        // The type follows two 6-byte addresses. It is compared as it stands in the frame, so
        // users register their protocol in network order.
        memcpy(&type, sendBuf->data + 12, 2);
        NetUser* to = findUser(type);
        if (to && to->rxHandler) {
            level = Koral_driverDisableInterrupts();
            // The handler now owns the copy and has to give it back through its deallocate
            // pointer.
            to->rxHandler(copy, to->userRef);
            Koral_driverEnableInterrupts(level);
        } else {
            deallocate(copy);
        }
    }
    // Cleared before the transmit handler runs, so that handler may send the next frame at once.
    dev->tbusy = 0;
    if (teu->txHandler) {
        level = Koral_driverDisableInterrupts();
        // The sender gets its buffer back here even when no copy could be made and the frame was
        // lost.
        teu->txHandler(teu->userRef, sendBuf);
        Koral_driverEnableInterrupts(level);
    }
    return 0;
}

int loopback_init(LoopDev* d) {
    initUserList();
    initBuffers();
    d->tbusy = 0;
    return 0;
}

int loopInit() {
    dev = &devStruct;
    return loopback_init(dev);
}

int loopOpen(unsigned u_type, void*, KoralDriver::OpenCallback, void* eh_arg) {
    if (u_type != 0)
        return -2;
    auto* eh = static_cast<NetUser*>(eh_arg);
    eh->allocate = allocate;
    eh->deallocate = deallocate;
    eh->sendMsg = loop_xmit;
    eh->updateMC_filter = set_mc_list;
    eh->netAddrLen = 6;
    eh->arp_hwid = 1;
    eh->mtu = loopMtu;
    defineUser(eh);
    // The channel number is the address of the user's record, which loopClose turns back into a
    // pointer; the record must therefore stay in place while the channel is open.
    return int(reinterpret_cast<intptr_t>(eh));
}

int loopControl(int, unsigned, void*) { return -1; }

int loopClose(int eu) {
    deleteUser(reinterpret_cast<NetUser*>(static_cast<intptr_t>(eu)));
    return 0;
}

}  // namespace

void loop_publish(PromInterface* bsp) {
    Koral_driverInitialize(bsp);
    inLoop = KoralDriver{};
    inLoop.driverName = "lo";
    inLoop.init = loopInit;
    inLoop.open = loopOpen;
    inLoop.control = loopControl;
    inLoop.close = loopClose;
    Koral_driverPublish(&inLoop);
}
