// The ARP table request that enters an Ethernet address for an IPv4 address.
#pragma once
#include <stdint.h>
#include <string.h>
#include "net/linux/include/arp.h"

inline arpreq arpRequest(uint32_t address, const uint8_t* mac, int flags) {
    arpreq r{};
    r.arp_pa.sa_family = 2;
    memcpy(r.arp_pa.sa_data + 2, &address, 4);
    r.arp_ha.sa_family = 1;
    memcpy(r.arp_ha.sa_data, mac, 6);
    r.arp_flags = flags;
    return r;
}
