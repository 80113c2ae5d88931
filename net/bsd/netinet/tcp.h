// The TCP header (RFC 793) and its option kinds (RFC 793, RFC 1323).
#pragma once
#include <stdint.h>
#include "net/bsd/netinet/ip.h"
#include "net/bsd/sys/bsd_types.h"

typedef uint32_t tcp_seq;

// Packed: behind an Ethernet header a received one lies two bytes off a word.
struct tcphdr {
    u_short th_sport;
    u_short th_dport;
    tcp_seq th_seq;
    tcp_seq th_ack;
    u_char th_off;  // data offset in words, high nibble
    u_char th_flags;
    u_short th_win;
    u_short th_sum;
    u_short th_urp;
} __attribute__((packed));
static_assert(sizeof(struct tcphdr) == 20, "a TCP header is 20 bytes");

#define TH_OFF(th) ((th)->th_off >> 4)
#define TH_FIN 0x01
#define TH_SYN 0x02
#define TH_RST 0x04
#define TH_PUSH 0x08
#define TH_ACK 0x10
#define TH_URG 0x20
#define TH_FLAGS (TH_FIN | TH_SYN | TH_RST | TH_ACK | TH_URG)

#define TCPOPT_EOL 0
#define TCPOPT_NOP 1
#define TCPOPT_MAXSEG 2
#define TCPOLEN_MAXSEG 4
#define TCPOPT_WINDOW 3
#define TCPOLEN_WINDOW 3
#define TCPOPT_TIMESTAMP 8
#define TCPOLEN_TIMESTAMP 10
#define TCPOLEN_TSTAMP_APPA (TCPOLEN_TIMESTAMP + 2)  // with two no-ops in front

#define TCP_MSS 512
#define TCP_MAXWIN 65535
#define TCP_MAX_WINSHIFT 14
#define TCP_MAXOLEN 40

// Socket options of level IPPROTO_TCP.
#define TCP_NODELAY 0x01
#define TCP_MAXSEG 0x02
#define TCP_NOPUSH 0x04
#define TCP_NOOPT 0x08

// Sequence arithmetic modulo 2^32.
#define SEQ_LT(a, b) ((int32_t)((a) - (b)) < 0)
#define SEQ_LEQ(a, b) ((int32_t)((a) - (b)) <= 0)
#define SEQ_GT(a, b) ((int32_t)((a) - (b)) > 0)
#define SEQ_GEQ(a, b) ((int32_t)((a) - (b)) >= 0)

// The IP and TCP headers of a segment: a connection's template and the
// front of every segment it sends.
struct tcpiphdr {
    struct ip ti_ip;
    struct tcphdr ti_t;
};
static_assert(sizeof(struct tcpiphdr) == 40, "IP and TCP headers are 40 bytes");
