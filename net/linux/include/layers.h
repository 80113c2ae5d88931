// Entries of the stack's device, IP, ARP, route, multicast and TCP layers
// that the socket layer, the buffers and the timers call.
#pragma once
#include <stdint.h>
#include "net/linux/include/sock.h"

struct NetMsg;
struct device;

// Address classes of ip_chk_addr.
enum : int {
    IS_MYADDR = 1,
    IS_BROADCAST = 3,
    IS_MULTICAST = 5,
};

// The text "a.b.c.d" of an address (network order), in one static buffer.
char* in_ntoa(uint32_t in);

// Device layer.
void dev_init();
NetMsg* dev_allocate(int size);
int dev_bufcheck(sock* sk, int size);  // 1 when buffers for size bytes are free
int dev_ioctl(unsigned cmd, void* arg);
int ip_chk_addr(uint32_t addr);
uint32_t ip_my_addr();

// Protocols, IP, ARP, routes, multicast and TCP.
extern proto tcp_prot, udp_prot, raw_prot;
void arp_init();
void ip_init();
void tcp_init();
int ip_rt_ioctl(unsigned cmd, void* arg);
int arp_ioctl(unsigned cmd, void* arg);
int rarp_ioctl(unsigned cmd, void* request);
void arp_destroy(uint32_t ip_addr, int force);
void ip_route_check(uint32_t daddr);
void ip_mc_drop_socket(sock* sk);
int arp_find(unsigned char* haddr, uint32_t paddr, device* dev, uint32_t saddr, sk_buff* skb);
void ip_mc_allhost(device* dev);
struct options;
struct inet_protocol;
int icmp_rcv(sk_buff* skb, device* dev, options* opt, uint32_t daddr, unsigned short len, uint32_t saddr,
             int redo, inet_protocol* protocol);
int igmp_rcv(sk_buff* skb, device* dev, options* opt, uint32_t daddr, unsigned short len, uint32_t saddr,
             int redo, inet_protocol* protocol);
void tcp_send_probe0(sock* sk);
