// The RARP server's table (RFC 903): hardware addresses answered with an
// IPv4 address, set and read through ioctls.
#pragma once
#include <stdint.h>

struct device;
struct packet_type;
struct sk_buff;

enum : unsigned {
    SIOCDRARP = 0x8960,
    SIOCGRARP = 0x8961,
    SIOCSRARP = 0x8962,
};

enum : uint16_t {
    ARPOP_RREQUEST = 3,
    ARPOP_RREPLY = 4,
};

struct rarp_table {
    rarp_table* next;
    uint32_t ip;
    unsigned char ha[7];
    uint8_t hlen;
    uint8_t htype;
    device* dev;
};

extern rarp_table* rarp_tables;
void rarp_init();
int rarp_rcv(sk_buff* skb, device* dev, packet_type* pt);
int rarp_req_set(void* request);
int rarp_req_get(void* request);
void rarp_destroy(uint32_t ip_addr);
int rarp_ioctl(unsigned cmd, void* request);
// Empties the table and forgets the packet type (tests only).
void rarpResetForTest();
