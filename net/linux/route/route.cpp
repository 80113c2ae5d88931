// The IPv4 route table: an ordered list consulted by IP, UDP, TCP, ICMP and
// ARP, filled by the route command through SIOCADDRT.
#include "net/linux/include/route.h"
#include <string.h>
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "prom/driverapi/KoralDriverApi.h"

// Holds the routes in one list, kept so that a more specific mask comes before a less specific one
// covering the same addresses; the first match is therefore the right one. Requests from ioctl are
// checked and completed by rt_new, then stored by ip_rt_add, while lookups walk the list through
// ip_rt_route and ip_rt_local. rt_loopback points into the same list and serves traffic to the
// machine's own addresses. Links are changed with interrupts disabled.
rtable* rt_base;
rtable* rt_loopback;

namespace {

// XOR leaves the differing bits and the mask drops those of the host part. A mask of 0 matches
// every address, which makes such an entry the default route.
bool onNet(uint32_t addr, const rtable* r) { return ((addr ^ r->rt_dst) & r->rt_mask) == 0; }

// The first route whose network holds `addr`.
rtable* routeTo(uint32_t addr) {
    for (rtable* r = rt_base; r; r = r->rt_next)
        if (onNet(addr, r))
            return r;
    return nullptr;
}

void freeRoute(rtable* r) {
    // rt_loopback must not outlive the entry it points to.
    if (r == rt_loopback)
        rt_loopback = nullptr;
    Koral_driverDeallocate(r);
}

// Unlinks and frees every route `doomed` picks.
template <typename Pick>
void removeRoutes(Pick doomed) {
    unsigned level = Koral_driverDisableInterrupts();
    for (rtable** rp = &rt_base; *rp;) {
        rtable* r = *rp;
        if (doomed(r)) {
            *rp = r->rt_next;
            // rp stays where it is after a removal, since the link it points to already leads to
            // the next entry.
            freeRoute(r);
        } else {
            rp = &r->rt_next;
        }
    }
    Koral_driverEnableInterrupts(level);
}

uint32_t addressOf(const sockaddr_in& sin) { return sin.sin_addr; }

}  // namespace

void ip_rt_init() {
    rt_base = nullptr;
    rt_loopback = nullptr;
}

uint32_t guess_mask(uint32_t dst, device* dev) {
    // Destination 0 is the default route and needs the empty mask.
    if (!dst)
        return 0;
    uint32_t mask = ip_get_mask(dst);
    if (((dst ^ dev->pa_addr) & mask) == 0)
        return dev->pa_mask;
    return mask;
}

int ip_rt_add(short flags, uint32_t dst, uint32_t mask, uint32_t gw, device* dev, unsigned short mss,
               unsigned long window) {
    if (flags & RTF_HOST) {
        mask = 0xFFFFFFFF;
    } else if (!mask) {
        // The destination is on the device's own network and can be reached directly, so a gateway
        // is dropped, and a dynamic route is not stored at all.
        if (((dst ^ dev->pa_addr) & dev->pa_mask) == 0) {
            mask = dev->pa_mask;
            flags &= ~RTF_GATEWAY;
            if (flags & RTF_DYNAMIC)
                return 0;
        } else {
            mask = guess_mask(dst, dev);
        }
        dst &= mask;
    }
    // A gateway that is the device's own address means direct delivery.
    if (gw == dev->pa_addr)
        flags &= ~RTF_GATEWAY;
    if (flags & RTF_GATEWAY) {
        // The gateway itself must be reachable without another gateway and through the same
        // device.
        rtable* via = routeTo(gw);
        if (!via || (via->rt_flags & RTF_GATEWAY) || via->rt_dev != dev)
            return -52;
    } else {
        gw = 0;
    }
    auto* rt = static_cast<rtable*>(Koral_driverAllocate(sizeof(rtable)));
    if (!rt)
        return -8;
    memset(rt, 0, sizeof *rt);
    rt->rt_flags = uint8_t(flags | RTF_UP);
    rt->rt_dst = dst;
    rt->rt_mask = mask;
    rt->rt_gateway = gw;
    rt->rt_dev = dev;
    // Without an explicit value the segment size follows the device: an MTU of 1500 gives 1436.
    rt->rt_mss = (flags & RTF_MSS) ? mss : uint16_t(dev->mtu - 64);
    rt->rt_window = (flags & RTF_WINDOW) ? uint32_t(window) : 0;

    // An older route with the same destination and mask is replaced. If it was the loopback route,
    // rt_loopback is cleared here and set again below when the new device is a loopback one.
    removeRoutes([&](rtable* r) { return r->rt_dst == dst && r->rt_mask == mask; });
    unsigned level = Koral_driverDisableInterrupts();
    rtable** rp = &rt_base;
    while (*rp && ((*rp)->rt_mask & mask) == mask)
        rp = &(*rp)->rt_next;
    rt->rt_next = *rp;
    *rp = rt;
    if ((dev->flags & IFF_LOOPBACK) && !rt_loopback)
        rt_loopback = rt;
    Koral_driverEnableInterrupts(level);
    return 0;
}

void rt_del(uint32_t dst, const char* devname) {
    removeRoutes([&](rtable* r) {
        return r->rt_dst == dst && (!devname || strcmp(r->rt_dev->name, devname) == 0);
    });
}

void ip_rt_flush(device* dev) {
    removeRoutes([&](rtable* r) { return r->rt_dev == dev; });
}

namespace {
rtable* lookup(uint32_t daddr, uint32_t* src_addr, bool localOnly) {
    rtable* rt = rt_base;
    for (; rt; rt = rt->rt_next) {
        if (localOnly && (rt->rt_flags & RTF_GATEWAY))
            continue;
        if (onNet(daddr, rt))
            break;
        // The broadcast address of a directly attached interface matches too, even if the route's
        // own network does not hold it.
        if (!(rt->rt_flags & RTF_GATEWAY) && (rt->rt_dev->flags & IFF_BROADCAST) &&
            rt->rt_dev->pa_brdaddr == daddr)
            break;
    }
    if (!rt)
        return nullptr;
    // Taken before the switch to the loopback route, so the source is the address of the interface
    // that matched.
    if (src_addr)
        *src_addr = rt->rt_dev->pa_addr;
    // Traffic to the interface's own address stays inside the machine; without a loopback route
    // the lookup fails.
    if (daddr == rt->rt_dev->pa_addr) {
        rt = rt_loopback;
        if (!rt)
            return nullptr;
    }
    ++rt->rt_use;
    return rt;
}
}  // namespace

rtable* ip_rt_route(uint32_t daddr, options*, uint32_t* src_addr) { return lookup(daddr, src_addr, false); }
rtable* ip_rt_local(uint32_t daddr, options*, uint32_t* src_addr) { return lookup(daddr, src_addr, true); }

int rt_new(rtentry* r) {
    device* dev = nullptr;
    if (r->rt_dev) {
        dev = dev_get(r->rt_dev);
        if (!dev)
            return -14;
    }
    if (r->rt_dst.sin_family != AF_INET)
        return -48;
    short flags = short(r->rt_flags);
    uint32_t dst = addressOf(r->rt_dst);
    uint32_t gw = addressOf(r->rt_gateway);
    uint32_t mask = addressOf(r->rt_genmask);
    if (!dev && (flags & RTF_GATEWAY)) {
        // If the gateway is one of this machine's active interfaces, the route becomes a direct
        // one through that interface.
        for (device* d = dev_base; d; d = d->next)
            if ((d->flags & IFF_UP) && d->pa_addr == gw) {
                flags &= ~RTF_GATEWAY;
                dev = d;
                break;
            }
    }
    // A destination with bits outside its mask, or a mask with holes: guess.
    if ((dst & ~mask) || !ip_mask_contiguous(mask))
        mask = 0;
    // A host route carries no net mask of its own.
    if (flags & RTF_HOST)
        mask = 0xFFFFFFFF;
    else if (mask && r->rt_genmask.sin_family != AF_INET)
        return -48;
    if (flags & RTF_GATEWAY) {
        if (r->rt_gateway.sin_family != AF_INET)
            return -48;
        if (!dev) {
            // With no device named, the route to the gateway supplies it, and that route must be
            // direct.
            rtable* via = routeTo(gw);
            if (!via || (via->rt_flags & RTF_GATEWAY))
                return -52;
            dev = via->rt_dev;
        }
    } else if (!dev) {
        dev = ip_dev_check(dst);
        if (!dev)
            return -52;
    }
    return ip_rt_add(flags, dst, mask, gw, dev, uint16_t(r->rt_mss), r->rt_window);
}

int rt_kill(rtentry* r) {
    // The mask is not compared: each route to this destination goes, limited to one device if a
    // name is given.
    rt_del(addressOf(r->rt_dst), r->rt_dev);
    return 0;
}

int ip_rt_ioctl(unsigned cmd, void* arg) {
    switch (cmd) {
    case SIOCADDRT: return rt_new(static_cast<rtentry*>(arg));
    case SIOCDELRT: return rt_kill(static_cast<rtentry*>(arg));
    default: return -14;
    }
}
