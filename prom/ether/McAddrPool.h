// A port's 14 multicast records, shared by its channels.
#pragma once
#include <stdint.h>
#include "prom/ether/McAddr.h"
#include "prom/ether/NetUser.h"

class McAddrPool {
public:
    static constexpr int removeAll = -1;  // the count that removes a channel's addresses

    void init();
    // Replaces the channel's addresses with `count` of them (6 bytes each);
    // `removeAll` removes them. False when the pool runs out (the channel then
    // keeps none) or the request is malformed.
    bool replace(NetUser* user, int count, const uint8_t* addresses);
    unsigned freeCount() const;

private:
    void release(NetUser* user);

    McAddr mcarray[mcAddrPoolSize];
    McAddr* firstMcr = nullptr;
};
