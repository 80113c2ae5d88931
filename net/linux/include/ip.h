// IPv4: the header, the counters, the reassembly records, the multicast
// records IGMP keeps, and the entries of IP, ICMP, IGMP and raw sockets
// that IP calls.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/linux/include/skbuff.h"
#include "net/linux/include/sockio.h"
#include "net/linux/include/timer.h"

struct device;
struct packet_type;
struct sock;

struct iphdr {
    uint8_t ihl : 4, version : 4;
    uint8_t tos;
    uint16_t tot_len;
    uint16_t id;
    uint16_t frag_off;
    uint8_t ttl;
    uint8_t protocol;
    uint16_t check;
    uint32_t saddr;
    uint32_t daddr;
};
static_assert(sizeof(iphdr) == 20, "iphdr is 20 bytes");

// frag_off in host order.
enum : uint16_t {
    IP_DF = 0x4000,
    IP_MF = 0x2000,
    IP_OFFSET = 0x1FFF,
};

constexpr int IPPROTO_ICMP = 1;
constexpr int IPPROTO_IGMP = 2;
constexpr int IPPROTO_RAW = 255;

// Received options are never interpreted: the record is only cleared.
struct options {
    uint32_t record_route[10];
    uint32_t loose_route[10];
    uint32_t strict_route[10];
    uint32_t timestamp[10];
    uint16_t security;
    uint16_t compartment;
    uint16_t handling;
    uint16_t stream;
    uint32_t tcc;
};

struct ip_mib {
    uint32_t IpForwarding;
    uint32_t IpDefaultTTL;
    uint32_t IpInReceives;
    uint32_t IpInHdrErrors;
    uint32_t IpInAddrErrors;
    uint32_t IpForwDatagrams;
    uint32_t IpInUnknownProtos;
    uint32_t IpInDiscards;
    uint32_t IpInDelivers;
    uint32_t IpOutRequests;
    uint32_t IpOutDiscards;
    uint32_t IpOutNoRoutes;
    uint32_t IpReasmTimeout;
    uint32_t IpReasmReqds;
    uint32_t IpReasmOKs;
    uint32_t IpReasmFails;
    uint32_t IpFragOKs;
    uint32_t IpFragFails;
    uint32_t IpFragCreates;
};
static_assert(sizeof(ip_mib) == 19 * 4, "ip_mib is 19 counters");

struct ipfrag {
    int offset;
    int end;
    int len;
    NetMsg* msgbuf;
    unsigned char* ptr;
    ipfrag* next;
    ipfrag* prev;
};

struct ipq {
    unsigned char* mac;
    iphdr iph;
    int len;
    uint16_t ihlen;
    uint16_t maclen;
    timer_list timer;
    ipfrag* fragments;
    ipq* next;
    ipq* prev;
    sk_buff* skb;
    device* dev;
    int nej;
};

// One joined group of an interface (IGMP's).
struct ip_mc_list {
    device* interface;
    uint32_t multiaddr;
    ip_mc_list* next;
    timer_list timer;
    int tm_running;
    int users;
};

constexpr uint32_t IGMP_ALL_HOSTS = 0x010000E0;  // 224.0.0.1, network order
constexpr int IP_FRAG_TIME = 600;                 // ticks: 30 s
constexpr int IP_MAX_QUEUES = 64;                 // more queues than this are refused
constexpr unsigned IP_REASM_LOW_BYTES = 131069;   // free medium bytes at or below which reassembly refuses

extern ip_mib ip_statistics;
extern uint16_t ip_id_count;
extern ipq* ipqueue;
extern int qpCount;
// Incomplete reassemblies given back to admit a new datagram (short of
// medium buffers or of queues).
extern uint32_t ip_reasm_given_back;

void ip_init();
int ip_build_header(sk_buff* skb, uint32_t saddr, uint32_t daddr, device** dev, int type, options* opt, int len,
                    int tos, int ttl, int udataLen);
void ip_queue_xmit(sock* sk, device* dev, sk_buff* skb, int free);
void ip_fragment(sock* sk, sk_buff* skb, device* dev, int is_frag);
int ip_rcv(sk_buff* skb, device* dev, packet_type* pt);
void ip_send_check(iphdr* iph);
int ip_setsockopt(sock* sk, int level, int optname, char* optval, int optlen);
int ip_getsockopt(sock* sk, int level, int optname, char* optval, int* optlen);
// The same, in the shape of the datagram protocols' table slots.
int ip_proto_setsockopt(sock* sk, int level, int optname, const void* optval, int optlen);
int ip_proto_getsockopt(sock* sk, int level, int optname, void* optval, int* optlen);
int ip_ioctl(sock* sk, int cmd, unsigned long arg);
void ip_route_check(uint32_t daddr);
int do_options(iphdr* iph, options* opt);
int ip_rt_event(unsigned long event, void* ptr);
// RFC 1071 sum over `len` bytes, folded and inverted.
uint16_t ip_fast_csum(const unsigned char* buff, int len);
// The same sum of `len` bytes from `from` along the buffer chain; -1 when
// the chain is shorter.
int ip_chain_csum(sk_buff* skb, unsigned char* from, int len);

// ICMP, IGMP and raw sockets, as IP calls them.
void icmp_send(sk_buff* skb_in, int type, int code, unsigned long info, device* dev);
void ip_igmp_init();
int ip_mc_join_group(sock* sk, device* dev, uint32_t addr);
int ip_mc_leave_group(sock* sk, device* dev, uint32_t addr);
int raw_rcv(sock* sk, sk_buff* skb, device* dev, uint32_t saddr, uint32_t daddr);
struct inet_protocol;
void raw_err(int err, int code, unsigned char* header, uint32_t daddr, uint32_t saddr, inet_protocol* protocol);
