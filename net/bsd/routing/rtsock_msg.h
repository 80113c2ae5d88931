// Routing messages as the routing socket builds them: the routing socket's
// addresses, and the builders shared by its output, announcements and dump.
#pragma once
#include "net/bsd/sys/raw_cb.h"
#include "net/bsd/sys/route.h"

extern struct sockaddr route_src;
extern struct sockaddr route_dst;
extern struct sockproto route_proto;
extern struct sockaddr sa_zero;

// Bytes an address takes in a message: its length rounded up to 4 (4 when 0).
int rt_addrspace(const struct sockaddr* sa);
// The header size of a message type.
int rt_headersize(int type);

// A message in a caller's buffer or the dump's reusable one.
struct walkarg {
    int w_op;
    int w_arg;
    char* w_tmem;  // the reusable buffer, grown as needed
    int w_tmemsize;
    struct sysctl_req* w_req;
};

// The length of a message of this type with the present addresses (their
// bits go into rti_addrs). With a buffer, the addresses are written behind
// its header and length, version and type set; with w and no buffer, the
// whole message is written zeroed into w's buffer (when it can grow).
int rt_msg2(int type, struct rt_addrinfo* rtinfo, char* cp, struct walkarg* w);

// Hands a message to every routing socket listening for the family.
void rt_broadcast(struct mbuf* m, int family);
