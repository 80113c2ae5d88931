// UDP: the header, the counters and the entries IP and ICMP call.
#pragma once
#include <stdint.h>

struct sk_buff;
struct device;
struct options;
struct inet_protocol;
struct sock;

struct udphdr {
    uint16_t source;
    uint16_t dest;
    uint16_t len;
    uint16_t check;
};
static_assert(sizeof(udphdr) == 8, "udphdr is 8 bytes");

struct udp_mib {
    uint32_t UdpInDatagrams;
    uint32_t UdpNoPorts;
    uint32_t UdpInErrors;
    uint32_t UdpOutDatagrams;
};
static_assert(sizeof(udp_mib) == 16, "udp_mib is 4 counters");

constexpr int IPPROTO_UDP_NUMBER = 17;

extern udp_mib udp_statistics;
int udp_rcv(sk_buff* skb, device* dev, options* opt, uint32_t daddr, unsigned short len, uint32_t saddr, int redo,
            inet_protocol* protocol);
void udp_err(int err, int code, unsigned char* header, uint32_t daddr, uint32_t saddr, inet_protocol* protocol);
int udp_connect(sock* sk, const void* usin, int addr_len);
// The address in network order of dotted text; missing fields count 0.
uint32_t in_aton(const char* text);
