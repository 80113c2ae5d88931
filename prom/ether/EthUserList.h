// A port's channels: a sentinel followed by at most one channel per Ethernet
// type in the order of first opening, and the round-robin wake-up of the
// channels whose sends were refused.
#pragma once
#include "prom/ether/NetUser.h"

class EthUserList {
public:
    void init();
    // Takes the place of the channel with the same type, or is appended.
    void registerUser(NetUser* user);
    void close(NetUser* user);
    // The channel of this type (never the sentinel), or null.
    NetUser* find(uint16_t proto) const;
    // Marks a refused channel for one wake-up with `data1` as its argument.
    void markRefused(NetUser* user, void* data1);
    bool waiting() const { return wakeUp != 0; }
    // One pass over the marked channels, starting after the last one resumed.
    void wakeWaiting();
    NetUser* first() const { return EU.next; }
    NetUser* lastResumedUser() const { return lastResumed; }

private:
    void unlink(NetUser* user);

    NetUser EU{};              // the sentinel: type 0, no handlers
    NetUser* lastResumed = &EU;
    uint32_t wakeUp = 0;
};
