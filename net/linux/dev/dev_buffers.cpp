// The three fixed pools of message buffers that hold all frame data of the
// stack, and the rings of socks waiting for small or medium buffers.
#include <string.h>
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/sock.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// Each pool is an array of buffer pointers split by inUse: entries from inUse upward are free, and
// taking or returning a buffer moves that border by one with interrupts off. A buffer carries its
// own deallocate function, so whoever frees it needs no knowledge of its pool. Freeing a small or
// medium buffer also wakes one sock from the matching ring, which dev_bufcheck and dev_callback
// fill. dev_bufInit has to run before the rings are used.
constexpr unsigned bufferHead = sizeof(NetMsg) + 2;  // data starts at byte 34
constexpr int ringSize = 256;

struct Pool {
    int count;
    unsigned dataBytes;
    NetMsg** array;
    int inUse;
    const char* name;        // "small", "medium", "big"
    const char* failText;
};

struct WaitRing {
    sock* slots[ringSize];
    int push;
    int pull;
};

// The pools hold 512 buffers of 256 bytes, 176 of DEV_MEDIUM_BYTES and 17 of 4096 bytes, each plus
// bufferHead.
Pool smallPool = {512, 256, nullptr, 0, "small", "Failed to allocate smallbuffers\n"};
Pool mediumPool = {176, DEV_MEDIUM_BYTES, nullptr, 0, "medium", "Failed to allocate mediumbuffers\n"};
Pool bigPool = {17, 4096, nullptr, 0, "big", "Failed to allocate Bigbuffers\n"};
WaitRing sbnq, mbnq;

void ringInit(WaitRing& ring) {
    memset(ring.slots, 0, sizeof ring.slots);
    ring.push = 0;
    // pull names the slot read last, so the next read is at (255 + 1) % 256 = 0, which equals
    // push: the ring is empty. Push may not reach pull, so at most 255 socks wait.
    ring.pull = ringSize - 1;
}

// -1 when the ring is full.
int pushsk(WaitRing& ring, sock* sk) {
    unsigned level = Koral_driverDisableInterrupts();
    if (ring.push == ring.pull) {
        Koral_driverEnableInterrupts(level);
        return -1;
    }
    ring.slots[ring.push] = sk;
    // queueInfo points at the occupied slot, and a non-null value marks a sock that still sits in
    // a ring. wakeWaiter clears it again.
    sk->queueInfo = &ring.slots[ring.push];
    ring.push = (ring.push + 1) % ringSize;
    Koral_driverEnableInterrupts(level);
    return 0;
}

sock* pullsk(WaitRing& ring) {
    unsigned level = Koral_driverDisableInterrupts();
    sock* sk = nullptr;
    if ((ring.pull + 1) % ringSize != ring.push) {
        ring.pull = (ring.pull + 1) % ringSize;
        sk = ring.slots[ring.pull];
        ring.slots[ring.pull] = nullptr;
    }
    Koral_driverEnableInterrupts(level);
    return sk;
}

void wakeWaiter(WaitRing& ring) {
    sock* sk = pullsk(ring);
    if (!sk)
        return;
    sk->queueInfo = nullptr;
    sk->wrsp_waiting &= ~WRSP_RING;
    // A sock that already has WRSP_KICK set gets no second signal, so udp_kick is queued once
    // however many buffers come free meanwhile.
    if (!(sk->wrsp_waiting & WRSP_KICK)) {
        sk->wrsp_waiting |= WRSP_KICK;
        Koral_driverSendSignal(udp_kick, sk);
    }
}

void giveBack(Pool& pool, NetMsg* msg) {
    unsigned level = Koral_driverDisableInterrupts();
    // With nothing handed out there is no slot below the border to put the buffer in; going on
    // would write array[-1].
    if (pool.inUse == 0) {
        Koral_driverEnableInterrupts(level);
        Koral_driverPrintf("freeing %s buffer to full list\n", pool.name);
        return;
    }
    pool.array[--pool.inUse] = msg;
    Koral_driverEnableInterrupts(level);
}

void smallDealloc(NetMsg* msg) {
    // The buffer goes back first, so the woken sock can find it.
    giveBack(smallPool, msg);
    wakeWaiter(sbnq);
}
void mediumDealloc(NetMsg* msg) {
    giveBack(mediumPool, msg);
    wakeWaiter(mbnq);
}
void bigDealloc(NetMsg* msg) { giveBack(bigPool, msg); }

void fill(Pool& pool) {
    pool.inUse = 0;
    // A later call keeps the array and the buffers already in it; only empty slots are allocated.
    if (!pool.array) {
        pool.array = static_cast<NetMsg**>(Koral_driverAllocate(unsigned(pool.count) * sizeof(NetMsg*)));
        if (pool.array)
            memset(pool.array, 0, unsigned(pool.count) * sizeof(NetMsg*));
    }
    if (!pool.array) {
        Koral_driverPrintf("%s", pool.failText);
        return;
    }
    for (int i = 0; i < pool.count; ++i) {
        if (!pool.array[i])
            pool.array[i] = static_cast<NetMsg*>(Koral_driverAllocate(bufferHead + pool.dataBytes));
        if (!pool.array[i]) {
            Koral_driverPrintf("%s", pool.failText);
            Koral_driverReloadRequest("dev_bufInit: no memory for the %s pool", pool.name);
            return;
        }
    }
}

NetMsg* take(Pool& pool, void (*dealloc)(NetMsg*), int size) {
    unsigned level = Koral_driverDisableInterrupts();
    if (!pool.array || pool.inUse >= pool.count) {
        Koral_driverEnableInterrupts(level);
        return nullptr;
    }
    NetMsg* msg = pool.array[pool.inUse++];
    Koral_driverEnableInterrupts(level);
    // Only the NetMsg header is cleared, which also leaves next null. The data bytes keep their
    // old content.
    memset(msg, 0, sizeof *msg);
    msg->deallocate = dealloc;
    msg->data = reinterpret_cast<uint8_t*>(msg) + bufferHead;
    msg->len = uint32_t(size);
    return msg;
}

int freeCount(const Pool& pool) { return pool.count - pool.inUse; }

}  // namespace

// Fills the pools once from the PROM heap; a second init (the tests' reset)
// reuses the buffers and empties the rings.
void dev_bufInit() {
    fill(smallPool);
    fill(mediumPool);
    fill(bigPool);
    ringInit(sbnq);
    ringInit(mbnq);
}

// The size alone picks the pool: 256 bytes is still small, 257 is not. An empty pool gives null
// and does not fall back to a larger one.
NetMsg* dev_allocate(int size) {
    if (size <= 256)
        return take(smallPool, smallDealloc, size);
    if (size <= int(DEV_MEDIUM_BYTES))
        return take(mediumPool, mediumDealloc, size);
    if (size <= 4096)
        return take(bigPool, bigDealloc, size);
    Koral_driverPrintf("bAlloc Huge buffer %d bytes\n", size);
    return nullptr;
}

unsigned dev_getBufBytesAvail() { return unsigned(freeCount(mediumPool)) * DEV_MEDIUM_BYTES; }

// The deallocate pointer set by take doubles as the mark of the pool.
bool dev_medium_buffer(const NetMsg* msg) { return msg->deallocate == mediumDealloc; }

int dev_bufcheck(sock* sk, int size) {
    bool smallSize = size <= 256;
    // 100 bytes need at least one free small buffer (more than 2 * 0), 256 bytes at least three
    // (more than 2 * 1). Sizes above 256 are judged by the medium pool, even those that
    // dev_allocate serves from the big one.
    if (smallSize ? freeCount(smallPool) > 2 * (size / 256) : freeCount(mediumPool) > 2 * (size / 1514))
        return 1;
    // WRSP_RING keeps a sock that asks repeatedly from taking several slots.
    if (!(sk->wrsp_waiting & WRSP_RING)) {
        sk->wrsp_waiting |= WRSP_RING;
        pushsk(smallSize ? sbnq : mbnq, sk);
    }
    return 0;
}

// Queues the sock without looking at the free counts or at an earlier WRSP_RING.
int dev_callback(sock* sk, int size) {
    sk->wrsp_waiting |= WRSP_RING;
    pushsk(size <= 256 ? sbnq : mbnq, sk);
    return 0;
}

PoolCounts dev_pool_counts() { return {freeCount(smallPool), freeCount(mediumPool), freeCount(bigPool)}; }
