// ARP's records: a table entry, the packet header and the ioctl argument.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/linux/include/netdevice.h"
#include "net/linux/include/timer.h"

enum : unsigned {
    ATF_COM = 0x2,
    ATF_PERM = 0x4,
    ATF_PUBL = 0x8,
    ATF_NETMASK = 0x20,
};

enum : unsigned {
    SIOCDARP = 0x8950,
    SIOCGARP = 0x8951,
    SIOCSARP = 0x8952,
};

enum : uint16_t {
    ARPOP_REQUEST = 1,
    ARPOP_REPLY = 2,
};

constexpr int ARP_TABLE_SIZE = 16;
constexpr uint32_t ARP_RES_TIME = 500;       // ticks between requests
constexpr int ARP_MAX_TRIES = 3;
constexpr uint32_t ARP_TIMEOUT = 12000;      // idle ticks before the sweep removes an entry
constexpr uint32_t ARP_CHECK_INTERVAL = 1200;

struct arp_table {
    arp_table* next;
    uint32_t last_used;
    unsigned flags;
    uint32_t ip;
    uint32_t mask;
    unsigned char ha[7];
    uint8_t hlen;
    uint16_t htype;
    device* dev;
    timer_list timer;
    int retries;
    sk_buff_head skb;
};

struct arphdr {
    uint16_t ar_hrd;
    uint16_t ar_pro;
    uint8_t ar_hln;
    uint8_t ar_pln;
    uint16_t ar_op;
};
static_assert(sizeof(arphdr) == 8, "arphdr is 8 bytes");

struct arpreq {
    sockaddr_gen arp_pa;
    sockaddr_gen arp_ha;
    int arp_flags;
    sockaddr_gen arp_netmask;
};
static_assert(sizeof(arpreq) == 52, "arpreq is 52 bytes");

void arp_init();
int arp_rcv(sk_buff* skb, device* dev, packet_type* pt);
void arp_send(int type, int ptype, uint32_t dest_ip, device* dev, uint32_t src_ip, const unsigned char* dest_hw,
              const unsigned char* src_hw);
int arp_device_event(unsigned long event, void* ptr);
// The entry of an address (published entries matched under their masks),
// for the tests and the get ioctl.
arp_table* arp_lookup_any(uint32_t paddr);
