// Classification of IPv4 addresses against the configured interfaces.
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"

// Addresses and masks come in and go out in network byte order and are converted only where the
// leading bits decide. The class mask found here, 0 for anything above class C, also serves
// ip_chk_addr as a second mask beside the configured one. The other lookups walk the device list
// and take the first match, so list order matters.
uint32_t ip_get_mask(uint32_t addr) {
    uint32_t host = net32(addr);
    if (!host)
        return 0;
    if (!(host & 0x80000000))
        return net32(0xFF000000);
    if ((host & 0xC0000000) == 0x80000000)
        return net32(0xFFFF0000);
    if ((host & 0xE0000000) == 0xC0000000)
        return net32(0xFFFFFF00);
    return 0;
}

bool ip_mask_contiguous(uint32_t mask) {
    uint32_t inverted = ~net32(mask);
    return ((inverted + 1) & inverted) == 0;
}

namespace {
// The host part under `mask` is all zeros or all ones.
bool hostAllZeroOrOnes(uint32_t addr, uint32_t mask) {
    uint32_t host = addr & ~mask;
    return host == 0 || host == ~mask;
}
}  // namespace

int ip_chk_addr(uint32_t addr) {
    if (addr == 0 || addr == 0xFFFFFFFF || addr == net32(0x7FFFFFFF))
        return IS_BROADCAST;
    uint32_t mask = ip_get_mask(addr);
    if ((addr & mask) == net32(0x7F000000))
        return IS_MYADDR;
    for (device* dev = dev_base; dev; dev = dev->next) {
        if (!(dev->flags & IFF_UP))
            continue;
        // An interface that is up but has no address yet accepts every address that reaches this
        // test.
        if (dev->pa_addr == 0 || dev->pa_addr == addr)
            return IS_MYADDR;
        if ((dev->flags & IFF_BROADCAST) && addr == dev->pa_brdaddr)
            return IS_BROADCAST;
        if (((addr ^ dev->pa_addr) & dev->pa_mask) == 0 && hostAllZeroOrOnes(addr, dev->pa_mask))
            return IS_BROADCAST;
        if (((addr ^ dev->pa_addr) & mask) == 0 && hostAllZeroOrOnes(addr, mask))
            return IS_BROADCAST;
    }
    if ((net32(addr) & 0xF0000000) == 0xE0000000)
        return IS_MULTICAST;
    return 0;
}

uint32_t ip_my_addr() {
    for (device* dev = dev_base; dev; dev = dev->next)
        if (dev->flags & IFF_LOOPBACK)
            return dev->pa_addr;
    return 0;
}

device* ip_dev_check(uint32_t addr) {
    // Point-to-point peers match exactly and go before any subnet match.
    for (device* dev = dev_base; dev; dev = dev->next)
        if ((dev->flags & IFF_UP) && (dev->flags & IFF_POINTOPOINT) && dev->pa_dstaddr == addr)
            return dev;
    for (device* dev = dev_base; dev; dev = dev->next)
        if ((dev->flags & IFF_UP) && !(dev->flags & IFF_POINTOPOINT) && ((addr ^ dev->pa_addr) & dev->pa_mask) == 0)
            return dev;
    return nullptr;
}
