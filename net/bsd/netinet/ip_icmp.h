// ICMP (RFC 792): the message layout, the counters and the functions of
// "IPv4Drv" that answer, apply and generate messages.
#pragma once
#include "net/bsd/netinet/ip.h"

struct mbuf;

struct icmp {
    u_char icmp_type;
    u_char icmp_code;
    u_short icmp_cksum;
    union {
        u_char ih_pptr;     // parameter problem: the bad byte
        uint32_t ih_gwaddr; // redirect: the gateway
        struct {
            u_short idseq_id;
            u_short idseq_seq;
        } ih_idseq;
        struct {
            u_short ipm_void;
            u_short ipm_nextmtu;  // fragmentation needed
        } ih_pmtu;
        uint32_t ih_void;
    } icmp_hun;
    union {
        struct {
            uint32_t its_otime;
            uint32_t its_rtime;
            uint32_t its_ttime;
        } id_ts;
        struct ip id_ip;  // the quoted header of an error
        uint32_t id_mask;
    } icmp_dun;
} __attribute__((packed));  // it follows a header wherever that lies
#define icmp_pptr icmp_hun.ih_pptr
#define icmp_gwaddr icmp_hun.ih_gwaddr
#define icmp_nextmtu icmp_hun.ih_pmtu.ipm_nextmtu
#define icmp_void icmp_hun.ih_void
#define icmp_otime icmp_dun.id_ts.its_otime
#define icmp_rtime icmp_dun.id_ts.its_rtime
#define icmp_ttime icmp_dun.id_ts.its_ttime
#define icmp_ip icmp_dun.id_ip

#define ICMP_MINLEN 8
#define ICMP_TSLEN 20
#define ICMP_ADVLENMIN (8 + 20 + 8)  // an error with a minimal quoted header
#define ICMP_ADVLEN(p) (8 + (IP_VHL_HL((p)->icmp_ip.ip_vhl) << 2) + 8)

#define ICMP_ECHOREPLY 0
#define ICMP_UNREACH 3
#define ICMP_UNREACH_NEEDFRAG 4
#define ICMP_UNREACH_PORT 3
#define ICMP_SOURCEQUENCH 4
#define ICMP_REDIRECT 5
#define ICMP_ECHO 8
#define ICMP_TIMXCEED 11
#define ICMP_PARAMPROB 12
#define ICMP_TSTAMP 13
#define ICMP_TSTAMPREPLY 14
#define ICMP_MASKREQ 17
#define ICMP_MAXTYPE 18

struct icmpstat {
    u_long icps_error;       // errors generated
    u_long icps_oldshort;
    u_long icps_oldicmp;     // no error about an ICMP error
    u_long icps_outhist[ICMP_MAXTYPE + 1];
    u_long icps_badcode;
    u_long icps_tooshort;
    u_long icps_checksum;
    u_long icps_badlen;
    u_long icps_reflect;
    u_long icps_inhist[ICMP_MAXTYPE + 1];
    u_long icps_bmcastecho;
    u_long icps_bmcasttstamp;
};
static_assert(sizeof(struct icmpstat) == 48 * sizeof(u_long), "48 counters");

extern struct icmpstat icmpstat;

void icmp_reflect(struct mbuf* m);
void icmp_send(struct mbuf* m, struct mbuf* opts);
// The next smaller (dir 1) or larger (dir -1) path-MTU plateau; 0 past the end.
int ip_next_mtu(int mtu, int dir);
