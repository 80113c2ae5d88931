/*
 * Lends a port's fixed set of multicast records to its channels. A record is either on the free
 * list or on one channel's mcChain, and replace moves records between them with interrupts
 * disabled. init must run first, because it links the free list.
 */
#include "prom/ether/McAddrPool.h"
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"

void McAddrPool::init() {
    firstMcr = nullptr;
    // Linking from the end makes mcarray[0] the first record handed out.
    for (unsigned i = mcAddrPoolSize; i-- > 0;) {
        mcarray[i] = McAddr{};
        mcarray[i].next = firstMcr;
        firstMcr = &mcarray[i];
    }
}

unsigned McAddrPool::freeCount() const {
    unsigned n = 0;
    // The bound ends the walk at 15 if the links ever form a loop.
    for (McAddr* r = firstMcr; r && n <= mcAddrPoolSize; r = r->next)
        ++n;
    return n;
}

void McAddrPool::release(NetUser* user) {
    unsigned n = 0;
    while (user->mcChain && n++ < mcAddrPoolSize) {
        McAddr* r = user->mcChain;
        user->mcChain = r->next;
        r->next = firstMcr;
        firstMcr = r;
    }
    user->mcChain = nullptr;
}

bool McAddrPool::replace(NetUser* user, int count, const uint8_t* addresses) {
    if (count == removeAll)
        count = 0;  // the channel's addresses go, the filter is rebuilt without them
    if (count < 0 || (count > 0 && !addresses))
        return false;
    unsigned level = Koral_driverDisableInterrupts();
    // Releasing first lets a channel reuse its own records: one holding 10 with 4 free can change
    // to 14.
    release(user);
    McAddr** tail = &user->mcChain;
    for (int i = 0; i < count; ++i) {
        McAddr* r = firstMcr;
        if (!r) {
            release(user);
            Koral_driverEnableInterrupts(level);
            Koral_driverPrintf("eth: Failed to set multicast address\n");
            return false;
        }
        firstMcr = r->next;
        r->next = nullptr;
        memcpy(r->addr, addresses + 6 * i, 6);
        *tail = r;
        // The chain ends in null after each step, so release can take back a partial one.
        tail = &r->next;
    }
    Koral_driverEnableInterrupts(level);
    return true;
}
