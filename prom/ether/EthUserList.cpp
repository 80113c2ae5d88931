/*
 * Keeps a port's channels in a linked list behind a sentinel, so the first channel can be removed
 * or replaced like the others. A refused send marks its channel and the list, and wakeWaiting
 * later calls the marked channels back. lastResumed must point at the sentinel or a linked
 * channel, which is why removals set it back. No lock is taken here.
 */
#include "prom/ether/EthUserList.h"

namespace {
constexpr unsigned maxChannels = 65536;  // one per Ethernet type: bounds every walk
}

void EthUserList::init() {
    EU = NetUser{};
    lastResumed = &EU;
    wakeUp = 0;
}

void EthUserList::unlink(NetUser* user) {
    NetUser* prev = &EU;
    for (unsigned n = 0; prev->next && n < maxChannels; ++n) {
        if (prev->next == user) {
            prev->next = user->next;
            return;
        }
        prev = prev->next;
    }
}

void EthUserList::registerUser(NetUser* user) {
    // Without this the record could become its own successor.
    unlink(user);  // a record opened again must not appear twice
    NetUser* prev = &EU;
    for (NetUser* c = EU.next; c; prev = c, c = c->next) {
        if (c->proto == user->proto) {
            user->next = c->next;
            prev->next = user;
            if (lastResumed == c)
                lastResumed = &EU;
            return;
        }
    }
    user->next = nullptr;
    prev->next = user;
}

void EthUserList::close(NetUser* user) {
    unlink(user);
    lastResumed = &EU;
}

NetUser* EthUserList::find(uint16_t proto) const {
    for (NetUser* c = EU.next; c; c = c->next)
        if (c->proto == proto)
            return c;
    return nullptr;
}

void EthUserList::markRefused(NetUser* user, void* data1) {
    // A channel already marked keeps the argument of its first refusal.
    if (!user || !user->wakeUpFunc || user->wakeUp)
        return;
    user->wakeUpData1 = data1;
    user->wakeUp = 1;
    wakeUp = 1;
}

void EthUserList::wakeWaiting() {
    // Cleared before the callbacks, so a channel refused again during this pass is left waiting
    // for the next one.
    wakeUp = 0;
    unsigned count = 0;
    for (NetUser* c = EU.next; c && count < maxChannels; c = c->next)
        ++count;
    if (!count)
        return;
    // With channels A, B, C all marked and A resumed last, the order is B, C, A, and the next pass
    // starts at C.
    NetUser* start = lastResumed->next ? lastResumed->next : EU.next;
    NetUser* firstWoken = nullptr;
    NetUser* c = start;
    for (unsigned visited = 0; visited < count && c; ++visited) {
        // Read before the callback, which may unlink or move the channel.
        NetUser* following = c->next ? c->next : EU.next;
        if (c->wakeUp) {
            c->wakeUp = 0;
            if (!firstWoken) {
                firstWoken = c;
                lastResumed = c;
            }
            c->wakeUpFunc(c->wakeUpData1);
        }
        c = following;
    }
}
