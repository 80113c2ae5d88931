// Each interface's list of link-layer multicast addresses and its upload to
// the driver's filter.
#include <string.h>
#include "net/linux/include/netdevice.h"
#include "prom/driverapi/KoralDriverApi.h"

// The list on each device is the master copy, and every change that alters the set of addresses
// sends the whole set to the driver again through dev_mc_upload. Entries count their users, so an
// address stays until its last user leaves or a delete asks for all. mc_count must equal the
// length of the list, because the upload sizes its buffer by it.
void dev_updateMC_filter(device* dev, int num, void* addrs) {
    dev->nu->updateMC_filter(dev->nu, num, static_cast<uint8_t*>(addrs));
}

void dev_mc_upload(device* dev) {
    if (!(dev->flags & IFF_UP) || !dev->set_multicast_list)
        return;
    // Promiscuous mode comes before the list: a count of -1 tells the driver to take everything, 0
    // that there are no addresses.
    if (dev->flags & IFF_PROMISC) {
        dev->set_multicast_list(dev, -1, nullptr);
        return;
    }
    if (!dev->mc_count) {
        dev->set_multicast_list(dev, 0, nullptr);
        return;
    }
    auto* data = static_cast<char*>(Koral_driverAllocate(unsigned(dev->mc_count) * dev->addr_len));
    if (!data) {
        Koral_driverPrintf("Unable to get memory to set multicast list on %s\n", dev->name);
        return;
    }
    // The addresses are packed without gaps: three of 6 bytes start at 0, 6 and 12. The block is
    // freed after the call, so the driver must not keep the pointer.
    char* at = data;
    for (dev_mc_list* dmi = dev->mc_list; dmi; dmi = dmi->next, at += dev->addr_len)
        memcpy(at, dmi->dmi_addr, dev->addr_len);
    dev->set_multicast_list(dev, dev->mc_count, data);
    Koral_driverDeallocate(data);
}

namespace {
bool sameAddress(const dev_mc_list* dmi, const void* addr, int alen) {
    return dmi->dmi_addrlen == alen && memcmp(dmi->dmi_addr, addr, size_t(alen)) == 0;
}
}  // namespace

void dev_mc_add(device* dev, void* addr, int alen, int newonly) {
    if (alen > 7)
        alen = 7;
    for (dev_mc_list* dmi = dev->mc_list; dmi; dmi = dmi->next)
        if (sameAddress(dmi, addr, alen)) {
            // A known address changes at most its count, so no upload is needed.
            if (!newonly)
                ++dmi->dmi_users;
            return;
        }
    auto* dmi = static_cast<dev_mc_list*>(Koral_driverAllocate(sizeof(dev_mc_list)));
    if (!dmi)
        return;
    memset(dmi, 0, sizeof *dmi);
    memcpy(dmi->dmi_addr, addr, size_t(alen));
    dmi->dmi_addrlen = uint16_t(alen);
    dmi->dmi_users = 1;
    dmi->next = dev->mc_list;
    dev->mc_list = dmi;
    ++dev->mc_count;
    dev_mc_upload(dev);
}

void dev_mc_delete(device* dev, void* addr, int alen, int all) {
    if (alen > 7)
        alen = 7;
    // p points at the link that leads to the entry, so the head is unlinked like any other.
    for (dev_mc_list** p = &dev->mc_list; *p; p = &(*p)->next) {
        dev_mc_list* dmi = *p;
        if (!sameAddress(dmi, addr, alen))
            continue;
        // With two users, the first delete lowers the count to 1 and returns; the second goes on
        // to unlink. A nonzero `all` unlinks at once.
        if (dmi->dmi_users-- > 1 && !all)
            return;
        *p = dmi->next;
        Koral_driverDeallocate(dmi);
        --dev->mc_count;
        dev_mc_upload(dev);
        return;
    }
}

// Frees the list without an upload, so the driver's filter stays as it was.
void dev_mc_discard(device* dev) {
    while (dev_mc_list* dmi = dev->mc_list) {
        dev->mc_list = dmi->next;
        Koral_driverDeallocate(dmi);
    }
    dev->mc_count = 0;
}
