// Doubles of ARP and the RARP table: ARP resolves at once (or holds the
// frame); both record the calls.
#include <string.h>
#include "net/linux/tests/StackDoubles.h"

using doubles::current;

void arp_init() { doubles::record("arp_init"); }
int arp_ioctl(unsigned cmd, void*) {
    current.ioctls.push_back(cmd);
    return 0;
}
int rarp_ioctl(unsigned cmd, void*) {
    current.ioctls.push_back(cmd);
    return 0;
}
void arp_destroy(uint32_t, int) { doubles::record("arp_destroy"); }
int arp_find(unsigned char* haddr, uint32_t, device*, uint32_t, sk_buff*) {
    doubles::record("arp_find");
    if (!current.arpResolves)
        return 1;
    static const unsigned char peer[6] = {0x02, 0, 0, 0, 0, 0x99};
    memcpy(haddr, peer, sizeof peer);
    return 0;
}
