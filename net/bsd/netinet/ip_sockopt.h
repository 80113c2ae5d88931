// Socket options of the IP level: their names, the control-block flags they
// set, and the multicast options' request record.
#pragma once
#include <stdint.h>

struct sockopt;
struct ip_moptions;

#define IP_OPTIONS 1
#define IP_HDRINCL 2
#define IP_TOS 3
#define IP_TTL 4
#define IP_RECVOPTS 5
#define IP_RECVRETOPTS 6
#define IP_RECVDSTADDR 7
#define IP_RETOPTS 8
#define IP_MULTICAST_IF 9
#define IP_MULTICAST_TTL 10
#define IP_MULTICAST_LOOP 11
#define IP_ADD_MEMBERSHIP 12
#define IP_DROP_MEMBERSHIP 13
#define IP_MULTICAST_VIF 14
#define IP_PORTRANGE 19
#define IP_RECVIF 20
#define IP_FAITH 22

#define IP_PORTRANGE_DEFAULT 0
#define IP_PORTRANGE_HIGH 1
#define IP_PORTRANGE_LOW 2

// Control-block flags.
#define INP_RECVOPTS 0x01
#define INP_RECVRETOPTS 0x02
#define INP_RECVDSTADDR 0x04
#define INP_HDRINCL 0x08
#define INP_HIGHPORT 0x10
#define INP_LOWPORT 0x20
#define INP_ANONPORT 0x40
#define INP_RECVIF 0x80
#define INP_FAITH 0x200

// A join or drop request: the group and the address of the interface.
struct ip_mreq {
    uint32_t imr_multiaddr;
    uint32_t imr_interface;
};
static_assert(sizeof(struct ip_mreq) == 8, "a membership request is 8 bytes");

int ip_setmoptions(struct sockopt* sopt, struct ip_moptions** imop);
int ip_getmoptions(struct sockopt* sopt, struct ip_moptions* imo);
