// The interface ioctls.
#include <string.h>
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"

namespace {

// Requests arrive as a command and an untyped argument. dev_ioctl first serves the two commands
// whose argument is no ifreq, then copies the ifreq, finds the device by name and lets onDevice
// work on the copy. Only a get copies the result back to the caller. Addresses stay in network
// byte order throughout.
constexpr int mtuMin = 68;  // the smallest datagram every host must take
// With a 14-byte Ethernet header the largest frame is 3814 bytes, which still fits a 4096-byte big
// buffer.
constexpr int mtuMax = 3800;

uint32_t addressOf(const ifreq& ifr) {
    uint32_t addr;
    // In an IPv4 socket address the first two bytes of sa_data are the port and the next four the
    // address.
    memcpy(&addr, ifr.ifr_ifru.ifru_addr.sa_data + 2, 4);
    return addr;
}

void putAddress(ifreq& ifr, uint16_t family, uint32_t addr) {
    ifr.ifr_ifru.ifru_addr.sa_family = family;
    memset(ifr.ifr_ifru.ifru_addr.sa_data, 0, 2);
    memcpy(ifr.ifr_ifru.ifru_addr.sa_data + 2, &addr, 4);
}

// ifc_len is the buffer size on entry and the number of bytes written on return. Interfaces that
// are down are left out, and the list ends at the last whole entry that fits: room for two and a
// half entries gives two.
int getConf(ifconf* ifc) {
    int written = 0;
    char* at = ifc->ifc_ifcu.ifcu_buf;
    for (device* dev = dev_base; dev; dev = dev->next) {
        if (!(dev->flags & IFF_UP))
            continue;
        if (ifc->ifc_len - written < int(sizeof(ifreq)))
            break;
        // The zeroed entry and the size minus one keep the copied name terminated.
        ifreq entry{};
        strncpy(entry.ifr_ifrn.ifrn_name, dev->name, sizeof entry.ifr_ifrn.ifrn_name - 1);
        putAddress(entry, dev->family, dev->pa_addr);
        memcpy(at, &entry, sizeof entry);
        at += sizeof entry;
        written += int(sizeof entry);
    }
    ifc->ifc_len = written;
    return 0;
}

// Answers 1 for a get (the request goes back to the caller), 0 for a set,
// or a negated error.
int onDevice(device* dev, unsigned cmd, ifreq& ifr) {
    switch (cmd) {
    case SIOCGIFFLAGS: ifr.ifr_ifru.ifru_flags = dev->flags; return 1;
    case SIOCSIFFLAGS: {
        // The old flags are kept to detect the change: up to down closes the device, down to up
        // opens it. If the open fails, IFF_UP is taken out again.
        uint16_t old = dev->flags;
        dev->flags = ifr.ifr_ifru.ifru_flags & IFF_SETTABLE;
        dev_mc_upload(dev);
        if ((old & IFF_UP) && !(dev->flags & IFF_UP))
            dev_close(dev);
        else if (!(old & IFF_UP) && (dev->flags & IFF_UP) && dev_open(dev) < 0)
            dev->flags &= uint16_t(~IFF_UP);
        return 0;
    }
    case SIOCGIFADDR: putAddress(ifr, dev->family, dev->pa_addr); return 1;
    case SIOCSIFADDR:
        dev->pa_addr = addressOf(ifr);
        dev->family = ifr.ifr_ifru.ifru_addr.sa_family;
        dev->pa_mask = ip_get_mask(dev->pa_addr);
        dev->pa_brdaddr = dev->pa_addr | ~dev->pa_mask;
        if (dev->pa_addr == net32(0x7F000001)) {
            loopback_dev = dev;
            dev->flags |= IFF_LOOPBACK;
        }
        return 0;
    case SIOCGIFDSTADDR: putAddress(ifr, dev->family, dev->pa_dstaddr); return 1;
    case SIOCSIFDSTADDR: dev->pa_dstaddr = addressOf(ifr); return 0;
    case SIOCGIFBRDADDR: putAddress(ifr, dev->family, dev->pa_brdaddr); return 1;
    case SIOCSIFBRDADDR: dev->pa_brdaddr = addressOf(ifr); return 0;
    case SIOCGIFNETMASK: putAddress(ifr, dev->family, dev->pa_mask); return 1;
    case SIOCSIFNETMASK:
        if (!ip_mask_contiguous(addressOf(ifr)))
            return -14;
        // The broadcast address is not derived again from the new mask.
        dev->pa_mask = addressOf(ifr);
        return 0;
    case SIOCGIFMETRIC: ifr.ifr_ifru.ifru_metric = dev->metric; return 1;
    case SIOCSIFMETRIC: dev->metric = uint16_t(ifr.ifr_ifru.ifru_metric); return 0;
    case SIOCGIFMTU: ifr.ifr_ifru.ifru_mtu = dev->mtu; return 1;
    case SIOCSIFMTU:
        if (ifr.ifr_ifru.ifru_mtu < mtuMin || ifr.ifr_ifru.ifru_mtu > mtuMax)
            return -14;
        dev->mtu = uint16_t(ifr.ifr_ifru.ifru_mtu);
        return 0;
    // The hardware address comes back in ifr_ifrn, the member that carried the name in the
    // request. OLD_SIOCGIFHWADDR returns it in the sockaddr instead.
    case SIOCGIFHWADDR: memcpy(ifr.ifr_ifrn.ifrn_hwaddr, dev->dev_addr, 7); return 1;
    case SIOCSIFHWADDR: return -46;
    case SIOCADDMULTI:
    case SIOCDELMULTI:
        if (!dev->set_multicast_list || ifr.ifr_ifru.ifru_addr.sa_family != 0)
            return -14;
        // The last argument 1 means that a repeated add does not raise the user count, and that
        // one delete removes the entry whatever its count.
        if (cmd == SIOCADDMULTI)
            dev_mc_add(dev, ifr.ifr_ifru.ifru_addr.sa_data, dev->addr_len, 1);
        else
            dev_mc_delete(dev, ifr.ifr_ifru.ifru_addr.sa_data, dev->addr_len, 1);
        return 0;
    case SIOCSIFMAP: return -46;
    case OLD_SIOCGIFHWADDR:
        ifr.ifr_ifru.ifru_addr.sa_family = dev->type;
        memcpy(ifr.ifr_ifru.ifru_addr.sa_data, dev->dev_addr, 7);
        return 1;
    case 0x11229: return -2;
    default: return -14;
    }
}

// This has to match the switch in onDevice: a command added only there is refused with -14 before
// it gets that far.
bool namesDevice(unsigned cmd) {
    return (cmd >= SIOCGIFFLAGS && cmd <= SIOCSIFMETRIC) || cmd == SIOCGIFMTU || cmd == SIOCSIFMTU ||
           cmd == SIOCGIFHWADDR || cmd == SIOCSIFHWADDR || cmd == SIOCADDMULTI || cmd == SIOCDELMULTI ||
           cmd == SIOCSIFMAP || cmd == OLD_SIOCGIFHWADDR || cmd == 0x11229;
}

}  // namespace

int dev_ioctl(unsigned cmd, void* arg) {
    if (cmd == SIOCGIFCONF)
        return getConf(static_cast<ifconf*>(arg));
    if (cmd == SIOCSIFADEV)
        return dev_add(static_cast<const char*>(arg));
    if (!namesDevice(cmd))
        return -14;
    ifreq ifr;
    memcpy(&ifr, arg, sizeof ifr);
    // The name comes from the caller and may fill the whole field, so it is terminated before the
    // lookup.
    ifr.ifr_ifrn.ifrn_name[sizeof ifr.ifr_ifrn.ifrn_name - 1] = 0;
    device* dev = dev_get(ifr.ifr_ifrn.ifrn_name);
    if (!dev)
        return -13;
    int result = onDevice(dev, cmd, ifr);
    if (result == 1) {
        memcpy(arg, &ifr, sizeof ifr);
        return 0;
    }
    return result;
}
