// The protocol socket record of the AF_INET family and the transport
// protocol table.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/linux/include/net.h"
#include "net/linux/include/skbuff.h"
#include "net/linux/include/tcphdr.h"
#include "net/linux/include/timer.h"

struct options;
struct ip_mc_socklist;
struct proto;

enum : uint8_t {
    TCP_ESTABLISHED = 1,
    TCP_SYN_SENT,
    TCP_SYN_RECV,
    TCP_FIN_WAIT1,
    TCP_FIN_WAIT2,
    TCP_TIME_WAIT,
    TCP_CLOSE,
    TCP_CLOSE_WAIT,
    TCP_LAST_ACK,
    TCP_LISTEN,
    TCP_CLOSING,
};

enum : uint16_t {
    RCV_SHUTDOWN = 1,
    SEND_SHUTDOWN = 2,
    SHUTDOWN_MASK = 3,
};

// wrsp_waiting bits of UDP and raw socks.
enum : int {
    WRSP_WANTED = 0x1,  // the owner wants to hear of write space
    WRSP_KICK = 0x2,    // a write-space kick is queued
    WRSP_RING = 0x4,    // waiting in a device buffer-wait ring
};

constexpr int MAX_ADDR_LEN = 7;
constexpr uint16_t SK_BUF_MAX = 65535;

struct sock {
    options* opt;
    uint32_t wmem_alloc;
    uint32_t rmem_alloc;
    uint32_t write_seq;
    uint32_t sent_seq;
    uint32_t acked_seq;
    uint32_t copied_seq;
    uint32_t rcv_ack_seq;
    uint32_t window_seq;
    uint32_t fin_seq;
    uint32_t urg_seq;
    uint32_t urg_data;
    volatile int8_t inuse;
    volatile int8_t dead;
    int8_t urginline;
    int8_t intr;
    int8_t blog;
    int8_t done;
    int8_t reuse;
    int8_t keepopen;
    int8_t linger;
    int8_t delay_acks;
    int8_t destroy;
    int8_t ack_timed;
    int8_t no_check;
    int8_t zapped;
    int8_t broadcast;
    int8_t nonagle;
    uint32_t lingertime;
    sock* next;
    sock* prev;
    sock* pair;
    sock* parent;
    sk_buff* send_head;
    sk_buff* send_tail;
    sk_buff_head back_log;
    sk_buff* partial;
    timer_list partial_timer;
    int retransmits;
    sk_buff_head write_queue;
    sk_buff_head receive_queue;
    proto* prot;
    uint32_t daddr;
    uint32_t saddr;
    uint16_t max_unacked;
    uint16_t window;
    uint16_t bytes_rcv;
    uint16_t mtu;
    uint16_t mss;
    uint16_t user_mss;
    uint16_t max_window;
    uint32_t window_clamp;
    uint16_t num;
    uint16_t cong_window;
    uint16_t cong_count;
    uint16_t ssthresh;
    uint16_t packets_out;
    uint16_t shutdown;
    uint32_t rtt;
    uint32_t mdev;
    uint32_t rto;
    uint16_t backoff;
    int16_t err;
    uint8_t protocol;
    volatile uint8_t state;
    uint8_t ack_backlog;
    uint8_t max_ack_backlog;
    uint8_t priority;
    uint8_t debug;
    uint16_t rcvbuf;
    uint16_t sndbuf;
    uint16_t type;
    uint8_t localroute;
    int ip_ttl;
    int ip_tos;
    tcphdr dummy_th;
    timer_list keepalive_timer;
    timer_list retransmit_timer;
    timer_list ack_timer;
    int ip_xmit_timeout;
    int ip_mc_ttl;
    int ip_mc_loop;
    char ip_mc_name[MAX_ADDR_LEN];
    ip_mc_socklist* ip_mc_list;
    int timeout;
    timer_list timer;
    timeval_s stamp;
    ::socket* socket;
    int stch_waiting;
    int wrsp_waiting;
    uint32_t lastLen;
    int (*state_change)(sock* sk);
    int (*data_ready)(sock* sk);
    int (*write_space)(sock* sk);
    int (*error_report)(sock* sk);
    int connState;
    sock** queueInfo;
    // Deliveries to this sock in progress (sock_hold_delivery): it is not
    // freed while one runs.
    int delivering;
    // Nonzero while TCP's data-ready signal for this sock is queued.
    int data_waiting;
    // TCP's FIN is counted in write_seq but not yet built: the
    // retransmission timer tries again.
    int8_t fin_owed;
};

constexpr unsigned SOCK_ARRAY_SIZE = 256;

struct proto {
    sk_buff* (*wmalloc)(sock* sk, unsigned long size, int force, int priority);
    sk_buff* (*rmalloc)(sock* sk, unsigned long size, int force, int priority);
    void (*wfree)(sock* sk, sk_buff* skb, unsigned long size);
    void (*rfree)(sock* sk, sk_buff* skb, unsigned long size);
    unsigned long (*rspace)(sock* sk);
    unsigned long (*wspace)(sock* sk);
    void (*close)(sock* sk, int timeout);
    int (*write)(sock* sk, const unsigned char* from, int len, int noblock, unsigned flags);
    int (*sendto)(sock* sk, const unsigned char* from, int len, int noblock, unsigned flags, const void* usin,
                  int addr_len);
    int (*recvfrom)(sock* sk, unsigned char* to, int len, int noblock, unsigned flags, void* usin, int* addr_len);
    int (*build_header)(sk_buff* skb, uint32_t saddr, uint32_t daddr, device** dev, int type, options* opt,
                        int len, int tos, int ttl, int udataLen);
    int (*connect)(sock* sk, const void* usin, int addr_len);
    int (*accept)(sock* sk, sock** newsk);
    void (*queue_xmit)(sock* sk, device* dev, sk_buff* skb, int free);
    void (*retransmit)(sock* sk, int all);
    void (*write_wakeup)(sock* sk);
    void (*read_wakeup)(sock* sk);
    int (*rcv)(sk_buff* buff, device* dev, options* opt, uint32_t daddr, unsigned short len, uint32_t saddr,
               int redo, void* protocol);
    int (*poll)(sock* sk, int code);
    int (*ioctl)(sock* sk, int cmd, unsigned long arg);
    int (*init)(sock* sk);
    void (*shutdown)(sock* sk, int how);
    int (*setsockopt)(sock* sk, int level, int optname, const void* optval, int optlen);
    int (*getsockopt)(sock* sk, int level, int optname, void* optval, int* optlen);
    uint16_t max_header;
    uint32_t retransmits;
    sock* sock_array[SOCK_ARRAY_SIZE];
    char name[80];
    int inuse;
    int highestinuse;
};

#if defined(__i386__)
static_assert(offsetof(proto, max_header) == 24 * 4 && offsetof(proto, sock_array) == 26 * 4, "proto layout");
#endif

// Level-1 option of the linger record.
struct linger {
    int l_onoff;
    int l_linger;
};

// Generic buffer operations of every protocol table, the charging of
// buffers to a sock, options of level 1 and deferred input.
sk_buff* sock_wmalloc(sock* sk, unsigned long size, int force, int priority);
sk_buff* sock_rmalloc(sock* sk, unsigned long size, int force, int priority);
void sock_wfree(sock* sk, sk_buff* skb, unsigned long size);
void sock_rfree(sock* sk, sk_buff* skb, unsigned long size);
unsigned long sock_wspace(sock* sk);
unsigned long sock_rspace(sock* sk);
sk_buff* sock_alloc_send_skb(sock* sk, unsigned long size, int* err);
int sock_queue_rcv_skb(sock* sk, sk_buff* skb);
void release_sock(sock* sk);
void udp_kick(void* sk);
int sock_setsockopt(sock* sk, int level, int optname, const void* optval, int optlen);
int sock_getsockopt(sock* sk, int level, int optname, void* optval, int* optlen);
// Whether the owner can send now (buffers in the device layer and send
// space); `precheck` asks for send space before the device layer is asked.
int sock_writable(sock* sk, bool precheck);

// A delivery that calls the owner (directly or through release_sock) holds
// the sock: a close from the owner's callback then leaves the freeing to
// the destroy timer.
void sock_hold_delivery(sock* sk);
void sock_end_delivery(sock* sk);
