// IP's socket options: type of service, time to live and multicast.
#include <string.h>
#include "net/linux/include/netdevice.h"
#include "net/linux/include/route.h"
#include "net/linux/include/sock.h"
#include "net/linux/ip/ip_internal.h"

namespace {

// Stores and reports the per-socket IP settings and passes multicast membership requests on to the
// group code. Both option calls accept level 0 only and take plain values as either 4 bytes or 1.
// A value out of range is refused before the socket is touched. The multicast interface is kept as
// a device name, which ip_build_header resolves when it sends, and the two ip_proto_ functions
// only adapt the pointer types.
device* upMulticastWith(uint32_t addr) {
    for (device* dev = dev_base; dev; dev = dev->next)
        if ((dev->flags & IFF_UP) && (dev->flags & IFF_MULTICAST) && dev->pa_addr == addr)
            return dev;
    return nullptr;
}

// The interface of a membership request; null when there is none.
device* membershipDevice(const ip_mreq& mreq) {
    if (mreq.imr_interface)
        return upMulticastWith(mreq.imr_interface);
    rtable* rt = ip_rt_route(mreq.imr_multiaddr, nullptr, nullptr);
    if (!rt)
        return nullptr;
    // Takes back the use that the lookup counted, as no datagram is sent on this route.
    --rt->rt_use;
    return rt->rt_dev;
}

}  // namespace

int ip_setsockopt(sock* sk, int level, int optname, char* optval, int optlen) {
    if (level != 0)
        return -46;
    if (!optval)
        return -14;
    // Other lengths than 1 and 4 carry no value: -14 (the membership
    // requests carry their own record).
    int val = 0;
    if (optlen == 4)
        memcpy(&val, optval, 4);
    else if (optlen == 1)
        val = static_cast<unsigned char>(*optval);
    else if (optname != IP_ADD_MEMBERSHIP && optname != IP_DROP_MEMBERSHIP)
        return -14;
    switch (optname) {
    case IP_TOS:
        if (val < 0 || val > 255)
            return -14;
        sk->ip_tos = val;
        // Type of service also steers the send queue; a value with neither bit leaves the priority
        // as it was.
        if (val & 0x10)
            sk->priority = 0;
        if (val & 0x08)
            sk->priority = 2;
        return 0;
    case IP_TTL:
        if (val < 1 || val > 255)
            return -14;
        sk->ip_ttl = val;
        return 0;
    case IP_MULTICAST_IF: {
        if (optlen != 4)
            return -14;
        uint32_t addr;
        memcpy(&addr, optval, 4);
        if (!addr) {
            // Address 0 withdraws the choice, and the route decides on the device again.
            sk->ip_mc_name[0] = 0;
            return 0;
        }
        device* dev = upMulticastWith(addr);
        if (!dev)
            return -50;
        strncpy(sk->ip_mc_name, dev->name, MAX_ADDR_LEN - 1);
        // strncpy writes no terminator when the name fills the space, so the last byte is set by
        // hand.
        sk->ip_mc_name[MAX_ADDR_LEN - 1] = 0;
        return 0;
    }
    case IP_MULTICAST_TTL:
        if (val < 0 || val > 255)
            return -14;
        sk->ip_mc_ttl = val;
        return 0;
    case IP_MULTICAST_LOOP:
        if (val != 0 && val != 1)
            return -14;
        sk->ip_mc_loop = val;
        return 0;
    case IP_ADD_MEMBERSHIP:
    case IP_DROP_MEMBERSHIP: {
        // The length has to match exactly, because the whole record is copied from the caller's
        // buffer next.
        if (optlen != int(sizeof(ip_mreq)))
            return -14;
        ip_mreq mreq;
        memcpy(&mreq, optval, sizeof mreq);
        device* dev = membershipDevice(mreq);
        if (!dev)
            return -13;
        return optname == IP_ADD_MEMBERSHIP ? ip_mc_join_group(sk, dev, mreq.imr_multiaddr)
                                            : ip_mc_leave_group(sk, dev, mreq.imr_multiaddr);
    }
    default:
        return -43;
    }
}

int ip_getsockopt(sock* sk, int level, int optname, char* optval, int* optlen) {
    if (level != 0)
        return -46;
    int val;
    switch (optname) {
    case IP_TOS:
        val = sk->ip_tos;
        break;
    case IP_TTL:
        val = sk->ip_ttl;
        break;
    case IP_MULTICAST_IF: {
        if (*optlen != 4)
            return -10;
        device* dev = sk->ip_mc_name[0] ? dev_get(sk->ip_mc_name) : nullptr;
        // A name that no longer finds a device is reported as 0, the same as no choice at all.
        val = dev ? int(dev->pa_addr) : 0;
        break;
    }
    case IP_MULTICAST_TTL:
        val = sk->ip_mc_ttl;
        break;
    case IP_MULTICAST_LOOP:
        val = sk->ip_mc_loop;
        break;
    default:
        return -43;
    }
    if (*optlen == 4)
        memcpy(optval, &val, 4);
    else if (*optlen == 1)
        *optval = char(val);
    else
        return -1;
    return 0;
}

int ip_proto_setsockopt(sock* sk, int level, int optname, const void* optval, int optlen) {
    // Dropping the const is possible because ip_setsockopt only reads through the pointer.
    return ip_setsockopt(sk, level, optname, static_cast<char*>(const_cast<void*>(optval)), optlen);
}

int ip_proto_getsockopt(sock* sk, int level, int optname, void* optval, int* optlen) {
    return ip_getsockopt(sk, level, optname, static_cast<char*>(optval), optlen);
}
