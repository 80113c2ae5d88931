// The BSD kernel services of the stack's environment.
#include "net/bsd/sys/kernel_shims.h"
#include "prom/driverapi/KoralDriverApi.h"

#include "net/bsd/sys/bsd_malloc.h"

namespace {
// Must agree with stackHz (50000 * 20 = 1000000), because tvtohz uses one or both depending on the
// range.
constexpr int stackTick = 50000;  // microseconds per tick of the stack clock
constexpr int stackHz = 20;
// The 32-bit limit, so that a capped tick count fits an int even where long is wider.
constexpr long longMax = 0x7FFFFFFF;

// The sizes phashinit may choose: the largest not above the element count.
const int primes[] = {1,    13,   31,   61,   127,  251,  509,  761,  1021,  1531,  2039,  2557,  3067, 3583,
                      4093, 4603, 5119, 5623, 6143, 6653, 7159, 7673, 8191, 12281, 16381, 24571, 32749};
constexpr int primeCount = sizeof primes / sizeof primes[0];

// A table of empty list heads (one pointer each).
void* listHeads(long count) {
    auto* heads = static_cast<void**>(malloc(count * sizeof(void*), M_HASH, M_WAITOK));
    if (heads)
        for (long i = 0; i < count; ++i)
            heads[i] = nullptr;
    return heads;
}
}  // namespace

void wakeup(void*) { Koral_driverPrintf("BSDENV: Warning wakeup called\n"); }

// Nothing can block here: the call returns at once with -1 instead of waiting for a wakeup.
int tsleep(void*, int, const char*, int) {
    Koral_driverPrintf("BSDENV: Warning tsleep called\n");
    return -1;
}

// In BSD 0 means the privilege is granted, so these checks pass for every caller.
int suser(void*) { return 0; }
int suser_xxx(void*, void*, int) { return 0; }

int copyin(const void* udaddr, void* kaddr, size_t len) {
    memcpy(kaddr, udaddr, len);
    return 0;
}

int copyout(const void* kaddr, void* udaddr, size_t len) {
    memcpy(udaddr, kaddr, len);
    return 0;
}

int useracc(caddr_t addr, int len, int rw) {
    Koral_driverPrintf("BSDENV: useracc %d bytes from %p rw = %x\n", len, addr, rw);
    return 0;
}

void vslock(caddr_t addr, u_int len) {
    Koral_driverPrintf("BSDENV: Warning vslock called  %d bytes from %p\n", len, addr);
}

void vsunlock(caddr_t addr, u_int len) {
    Koral_driverPrintf("BSDENV: Warning vsunlock called  %d bytes from %p\n", len, addr);
}

void port_init() { Koral_driverPrintf("bub!\n"); }

int getenv_int(const char* name, int*) {
    Koral_driverPrintf("BSDENV: getenv_int %s\n", name);
    return 0;
}

void* hashinit(int elements, int, u_long* hashmask) {
    if (elements <= 0)
        Koral_driverReloadRequest("hashinit: bad elements");
    // Rounds down to a power of two so that the size less one works as a bit mask: 100 elements
    // give 64 heads and mask 63.
    long hashsize = 1;
    while (hashsize * 2 <= elements)
        hashsize <<= 1;
    void* table = listHeads(hashsize);
    // The mask is written only with a table, so a caller must test the result before using it.
    if (table)
        *hashmask = hashsize - 1;
    return table;
}

void* phashinit(int elements, int, u_long* nentries) {
    if (elements <= 0)
        Koral_driverReloadRequest("phashinit: bad elements");
    // Starting at 1 keeps primes[i - 1] valid: 12 elements give size 1, 100 give 61, and anything
    // from 32749 up gives 32749.
    int i = 1;
    while (i < primeCount && primes[i] <= elements)
        ++i;
    long size = primes[i - 1];
    void* table = listHeads(size);
    // Hands back the size itself, not a mask; a prime size needs a modulo to pick the head.
    if (table)
        *nentries = size;
    return table;
}

void getmicrouptime(struct timeval* tv) {
    uint32_t us = Koral_driverGetTimerUsValue();
    tv->tv_sec = us / 1000000;
    tv->tv_usec = us % 1000000;
}

// Without a time of day (the PROM's slot answers -1) the time since start-up
// stands in, so that no caller reads bytes it never got.
int microtime(struct timeval* tv) {
    int result = Koral_driverGettimeofday(tv);
    if (result < 0) {
        getmicrouptime(tv);
        return 0;
    }
    return result;
}

int getmicrotime(struct timeval* tv) { return microtime(tv); }

int tvtohz(struct timeval* tv) {
    long sec = tv->tv_sec;
    long usec = tv->tv_usec;
    // Borrows one second for negative microseconds: 2 s and -300000 us become 1 s and 700000 us.
    if (usec < 0) {
        sec -= 1;
        usec += 1000000;
    }
    unsigned long result;
    // Rounds up to whole ticks and adds one for the tick already running: 120000 us is 3 ticks, so
    // 4. Up to 2147 s the sum in microseconds fits 32 unsigned bits; beyond that, seconds and
    // microseconds are converted apart, and from 107374183 s the answer is the cap. Negative times
    // give one tick.
    if (sec < 0)
        result = 1;
    else if (sec <= longMax / 1000000)
        result = (static_cast<unsigned long>(sec) * 1000000 + static_cast<unsigned long>(usec) + (stackTick - 1)) /
                     stackTick + 1;
    else if (sec <= longMax / stackHz)
        result = static_cast<unsigned long>(sec) * stackHz +
                 (static_cast<unsigned long>(usec) + (stackTick - 1)) / stackTick + 1;
    else
        result = longMax;
    // The middle range can still pass the limit: 107374182 s and 999999 us come to 2147483661
    // ticks.
    if (result > static_cast<unsigned long>(longMax))
        result = longMax;
    return static_cast<int>(result);
}

int log(int, const char*, ...) { return 0; }

int uiomove(caddr_t cp, int n, struct uio* uio) {
    if (uio->uio_rw != UIO_READ && uio->uio_rw != UIO_WRITE)
        Koral_driverReloadRequest("uiomove: mode");
    // Stops when n, the residual count or the vectors run out, and the answer is 0 in each case; a
    // short move shows only in uio_resid.
    while (n > 0 && uio->uio_resid && uio->uio_iovcnt > 0) {
        struct iovec* iov = uio->uio_iov;
        u_int cnt = iov->iov_len;
        // Also drops a vector that the previous pass used up, since its length has then reached 0.
        if (cnt == 0) {
            uio->uio_iov++;
            uio->uio_iovcnt--;
            continue;
        }
        if (cnt > static_cast<u_int>(n))
            cnt = n;
        switch (uio->uio_segflg) {
        case UIO_USERSPACE:
        case UIO_SYSSPACE:
        case UIO_NOCOPY:
            // The direction is the requester's: UIO_READ fills the vectors from cp, UIO_WRITE
            // gathers them into cp.
            if (uio->uio_rw == UIO_READ)
                memcpy(iov->iov_base, cp, cnt);
            else
                memcpy(cp, iov->iov_base, cnt);
            break;
        default:
            break;
        }
        // Progress is kept in the uio and its vectors, so a later call continues where this one
        // ended.
        iov->iov_base = static_cast<char*>(iov->iov_base) + cnt;
        iov->iov_len -= cnt;
        uio->uio_resid -= cnt;
        uio->uio_offset += cnt;
        cp += cnt;
        n -= cnt;
    }
    return 0;
}

int chgsbsize(struct uidinfo* uip, u_long* hiwat, u_long to, rlim_t max) {
    unsigned s = Koral_driverDisableInterrupts();
    // Swaps the buffer's old reservation for the new one in the user's total: 5000 with *hiwat
    // 2000 and to 3000 gives 6000. Only growth is held to max; shrinking passes even above it. A
    // refusal changes neither value. Interrupts stay off from reading the total to storing it, so
    // no other update falls between, and both exits restore them.
    rlim_t total = uip->ui_sbsize + static_cast<rlim_t>(to) - static_cast<rlim_t>(*hiwat);
    if (to > *hiwat && total > max) {
        Koral_driverEnableInterrupts(s);
        return 0;
    }
    uip->ui_sbsize = total;
    *hiwat = to;
    if (uip->ui_sbsize < 0)
        Koral_driverPrintf("negative sbsize for uid = %d\n", uip->ui_uid);
    Koral_driverEnableInterrupts(s);
    return 1;
}
