// The device layer's records: the interface, the packet type registration,
// the device notifier and the link multicast entry; the interface ioctl
// arguments come from sockio.h.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/linux/include/skbuff.h"
#include "net/linux/include/sockio.h"
#include "prom/ether/NetUser.h"

struct ip_mc_list;
struct packet_type;

// Packet types of a received frame.
enum : uint8_t {
    PACKET_HOST = 0,
    PACKET_BROADCAST = 1,
    PACKET_MULTICAST = 2,
    PACKET_OTHERHOST = 3,
};

constexpr int DEV_NUMBUFFS = 3;
constexpr uint16_t ARPHRD_ETHER = 1;
constexpr int ETH_HLEN = 14;
constexpr int ETH_ALEN = 6;
constexpr uint16_t ETH_P_IP = 0x0800;
constexpr uint16_t ETH_P_ARP = 0x0806;
constexpr uint16_t ETH_P_RARP = 0x8035;
constexpr uint16_t ETH_P_ALL = 0x0003;
constexpr uint16_t ETH_P_802_3 = 0x0001;
constexpr uint16_t ETH_P_802_2 = 0x0004;
constexpr int NETDEV_DOWN = 2;

struct enet_statistics;

struct dev_mc_list {
    dev_mc_list* next;
    char dmi_addr[7];
    uint16_t dmi_addrlen;
    uint16_t dmi_users;
};

struct device {
    const char* name;
    device* next;
    enet_statistics* (*get_stats)(device* dev);
    uint32_t trans_start;
    uint16_t flags;
    uint16_t family;
    uint16_t metric;
    uint16_t mtu;
    uint16_t type;
    uint16_t hard_header_len;
    volatile uint32_t t_busy;
    int mqueue;
    int mrej;
    volatile uint8_t txjob;
    volatile uint8_t rxjob;
    unsigned char broadcast[7];
    unsigned char dev_addr[7];
    uint8_t addr_len;
    uint32_t pa_addr;
    uint32_t pa_brdaddr;
    uint32_t pa_dstaddr;
    uint32_t pa_mask;
    uint16_t pa_alen;
    sk_buff_head* pkt_queue;
    device* slave;
    dev_mc_list* mc_list;
    int mc_count;
    ::ip_mc_list* ip_mc_list;
    sk_buff_head buffs[DEV_NUMBUFFS];
    int (*hard_start_xmit)(NetUser* user, NetMsg* msg);
    int (*hard_header)(unsigned char* buff, device* dev, unsigned short type, void* daddr, void* saddr,
                       unsigned len, sk_buff* skb);
    int (*rebuild_header)(void* buff, device* dev, uint32_t dst, sk_buff* skb);
    unsigned short (*type_trans)(sk_buff* skb, device* dev);
    unsigned (*getBufBytesAvail)();
    void (*set_multicast_list)(device* dev, int num, void* addrs);
    int (*set_mac_address)(device* dev, void* addr);
    int (*do_ioctl)(device* dev, void* ifr, int cmd);
    int (*set_config)(device* dev, void* map);
    NetMsg* (*allocate)(int size);
    NetMsg* (*mediaAlloc)(unsigned size);
    void (*mediaDealloc)(NetMsg* msg);
    NetUser* nu;
};

struct packet_type {
    uint16_t type;  // network order; ETH_P_ALL in network order takes every type
    device* dev;    // null: any interface
    int (*func)(sk_buff* skb, device* dev, packet_type* pt);
    void* data;
    NetUser* nu;
    packet_type* next;
};

struct notifier_block {
    int (*notifier_call)(unsigned long event, void* ptr);
    notifier_block* next;
    int priority;
};

#if defined(__i386__)
static_assert(offsetof(device, flags) == 16 && offsetof(device, t_busy) == 28 && offsetof(device, txjob) == 40 &&
                  offsetof(device, pa_addr) == 60 && offsetof(device, buffs) == 100 && offsetof(device, nu) == 172,
              "device layout");
#endif

// Interfaces, packet types and notifiers.
extern device* dev_base;
extern device* loopback_dev;
extern packet_type* ptype_base;
extern uint32_t* tickPtr;
extern volatile int in_bh;
void dev_add_pack(packet_type* pt);
void dev_remove_pack(packet_type* pt);
// Opens a channel for a packet type registered after interfaces were bound
// (they open channels only for the types registered when they are bound).
void dev_open_pack(packet_type* pt);
int register_netdevice_notifier(notifier_block* nb);
int unregister_netdevice_notifier(notifier_block* nb);
device* dev_get(const char* name);
int dev_add(const char* name);
int dev_open(device* dev);
int dev_close(device* dev);

// Sending and receiving.
void dev_queue_xmit(sk_buff* skb, device* dev, int pri);
void netif_rx(NetMsg* buf, void* myRef);
void tx_irq(void* dev, NetMsg* buf);
void dev_resume(void* dev);
void net_bh(void* dev);
void dev_tint(void* dev);
int in_net_bh();
int backlog_length();

// Buffer pools.
constexpr unsigned DEV_MEDIUM_BYTES = 1514;  // data bytes of a medium buffer
void dev_bufInit();
unsigned dev_getBufBytesAvail();
bool dev_medium_buffer(const NetMsg* msg);
int dev_callback(sock* sk, int size);
struct PoolCounts {
    int smallFree, mediumFree, bigFree;
};
PoolCounts dev_pool_counts();

// Link multicast list.
void dev_updateMC_filter(device* dev, int num, void* addrs);
void dev_mc_add(device* dev, void* addr, int alen, int newonly);
void dev_mc_delete(device* dev, void* addr, int alen, int all);
void dev_mc_upload(device* dev);
void dev_mc_discard(device* dev);

// Address classes.
uint32_t ip_get_mask(uint32_t addr);
// A mask (network order) of ones contiguous from the top.
bool ip_mask_contiguous(uint32_t mask);
device* ip_dev_check(uint32_t addr);

// Ethernet header.
int eth_header(unsigned char* buff, device* dev, unsigned short type, void* daddr, void* saddr, unsigned len,
               sk_buff* skb);
int eth_rebuild_header(void* buff, device* dev, uint32_t dst, sk_buff* skb);
unsigned short eth_type_trans(sk_buff* skb, device* dev);
unsigned short ip_type_trans(sk_buff* skb, device* dev);

// Swaps between host and network byte order on the i386 (the stack keeps
// addresses, ports and types in network order).
constexpr uint16_t net16(uint16_t v) { return uint16_t(v << 8 | v >> 8); }
constexpr uint32_t net32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
