// The stack's packet buffer: a header from a fixed pool whose data lives in
// a chain of Ethernet driver buffers.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "prom/ether/NetMsg.h"

struct sock;
struct device;
struct tcphdr;
struct iphdr;

struct sk_buff;

// A queue head: an empty queue points at itself.
struct sk_buff_head {
    sk_buff* next;
    sk_buff* prev;
};

struct timeval_s {
    uint32_t tv_sec;
    uint32_t tv_usec;
};

enum : uint8_t {
    FREE_KEEP = 0,      // the sender keeps the buffer after transmission
    FREE_AFTER = 1,     // freed after transmission
    FREE_UNSET = 2,
    FREE_ON_UNLOCK = 3, // freed when the device unlocks it
};

struct sk_buff {
    sk_buff* next;
    sk_buff* prev;
    sk_buff* link3;
    sock* sk;
    uint32_t when;
    timeval_s stamp;
    device* dev;
    sk_buff* mem_addr;
    union {
        tcphdr* th;
        unsigned char* raw;
    } h;
    iphdr* ip_hdr;
    uint32_t mem_len;
    uint32_t fraglen;
    sk_buff* fraglist;
    uint32_t truesize;
    uint32_t saddr;
    uint32_t daddr;
    uint32_t raddr;
    uint32_t seq;
    uint32_t end_seq;
    uint32_t ack_seq;
    unsigned char proto_priv[16];
    uint8_t acked;
    uint8_t used;
    uint8_t free;
    uint8_t arp;
    uint8_t tries;
    uint8_t lock;
    uint8_t localroute;
    uint8_t pkt_type;
    uint16_t users;
    uint16_t pkt_class;
    uint32_t len;
    NetMsg* msgbuf;
};

constexpr unsigned SKB_POOL_SIZE = 1024;

// Pool counters.
extern uint32_t net_memory, net_skbcount, net_locked, net_allocs, net_fails, net_free_locked;

void skb_init();
sk_buff* alloc_skb();
void kfree_skb(sk_buff* skb, int rw);
void kfree_skbmem(sk_buff* skb, unsigned size);
sk_buff* skb_clone(sk_buff* skb);
void skb_device_lock(sk_buff* skb);
void skb_device_unlock(sk_buff* skb);
int skb_device_locked(sk_buff* skb);
void dev_kfree_skb(sk_buff* skb, int rw);
int mem2skb(unsigned char* to, sk_buff* skb, const unsigned char* from, unsigned length);
int skb2mem(unsigned char* to, unsigned char* from, sk_buff* skb, unsigned length);
int skb2skb(unsigned char* to, sk_buff* skbTo, unsigned char* from, sk_buff* skbFrom, unsigned length);
unsigned char* skb_pull(sk_buff* skb, unsigned length);
void show_net_buffers();

// Queue helpers; the queue changes run with interrupts disabled.
void skb_queue_head_init(sk_buff_head* list);
void skb_queue_tail(sk_buff_head* list, sk_buff* skb);
sk_buff* skb_dequeue(sk_buff_head* list);
sk_buff* skb_peek(sk_buff_head* list);
void skb_unlink(sk_buff* skb);

// Datagram receive and readiness for UDP and raw sockets.
sk_buff* skb_recv_datagram(sock* sk, unsigned flags, int* err);
void skb_free_datagram(sk_buff* skb);
int skb_copy_datagram(sk_buff* skb, int offset, unsigned char* to, int size);
int datagram_select(sock* sk, int code);
// Takes one queued datagram for a user: min(len, its length) bytes from
// `header` bytes behind the transport header pointer, the sender's address
// (with the port from the header's first two bytes when there is a header)
// cut to the caller's length; answers the datagram's full length.
int datagram_recvfrom(sock* sk, unsigned char* to, int len, unsigned flags, void* usin, int* addr_len, int header);

#if defined(__i386__)
static_assert(offsetof(sk_buff, mem_len) == 44 && offsetof(sk_buff, proto_priv) == 84 &&
                  offsetof(sk_buff, acked) == 100 && offsetof(sk_buff, users) == 108 &&
                  offsetof(sk_buff, msgbuf) == 116 && sizeof(sk_buff) == 120,
              "sk_buff layout");
#endif
