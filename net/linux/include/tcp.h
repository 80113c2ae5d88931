// TCP: its counters, constants, timer reasons and the entries its files
// (connection record, output, input, acknowledgement, retransmission) share.
#pragma once
#include <stdint.h>
#include "net/linux/include/sock.h"
#include "net/linux/include/timer.h"

struct device;
struct options;
struct inet_protocol;

struct tcp_mib {
    uint32_t TcpRtoAlgorithm;
    uint32_t TcpRtoMin;
    uint32_t TcpRtoMax;
    uint32_t TcpMaxConn;
    uint32_t TcpActiveOpens;
    uint32_t TcpPassiveOpens;
    uint32_t TcpAttemptFails;
    uint32_t TcpEstabResets;
    uint32_t TcpCurrEstab;
    uint32_t TcpInSegs;
    uint32_t TcpOutSegs;
    uint32_t TcpRetransSegs;
};
static_assert(sizeof(tcp_mib) == 12 * 4, "tcp_mib is twelve counters");

// Reasons of the retransmission timer (`ip_xmit_timeout`) and the socket
// timer (`timeout`): one numbering.
enum : int {
    TMR_WRITE = TIME_WRITE,
    TMR_CLOSE = TIME_CLOSE,
    TMR_KEEPALIVE = TIME_KEEPOPEN,
    TMR_DESTROY = TIME_DESTROY,
    TMR_DONE = TIME_DONE,
    TMR_PROBE = TIME_PROBE0,
};

// Urgent state of `urg_data`.
enum : uint32_t {
    URG_BYTE_VALID = 0x100,
    URG_BYTE_PENDING = 0x200,
    URG_BYTE_READ = 0x400,
};

// Times in 50 ms ticks, sizes in bytes.
constexpr uint16_t TCP_WINDOW_MAX = 8142;
constexpr uint16_t TCP_WINDOW_FLOOR = 4071;   // half the largest window
constexpr uint16_t TCP_ACCEPT_UNACKED = 6094; // max_unacked of an accepted connection
constexpr uint16_t TCP_DEFAULT_MSS = 536;     // no MSS option, no route
constexpr uint16_t TCP_MIN_MSS = 64;          // smallest MSS option taken
constexpr uint16_t TCP_HEADERS = 40;          // IP and TCP headers off a device MTU
constexpr uint16_t TCP_MIN_WINDOW = 32;
constexpr uint32_t TCP_RTO_INIT = 60;         // 3 s; also the delayed acknowledgement
constexpr uint32_t TCP_RTO_MAX = 2400;        // 120 s
constexpr uint32_t TCP_RETRY = 20;            // 1 s: partial segment, busy socket, owed buffers
constexpr uint32_t TCP_TIMEWAIT_LEN = 1200;   // 60 s
constexpr uint32_t TCP_FIN_WAIT2_LEN = 3600;  // 180 s
constexpr uint32_t TCP_KEEPALIVE_TIME = 18000; // 15 min
constexpr uint32_t TCP_ISS_STEP = 904;
constexpr uint32_t TCP_REUSE_STEP = 128000;   // a TIME_WAIT pair's new initial sequence
constexpr unsigned TCP_CTL_SIZE = 58;         // ACK, window update, keepalive, FIN, reset
constexpr unsigned TCP_SYN_SIZE = 62;         // SYN, SYN|ACK
constexpr uint16_t TCP_CONG_MAX = 2048;

constexpr uint8_t IPPROTO_TCP = 6;

extern tcp_mib tcp_statistics;
extern uint32_t* tick;  // the stack's tick counter

// Sequence numbers compared modulo 2^32.
inline bool before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }
inline bool after(uint32_t a, uint32_t b) { return int32_t(b - a) < 0; }

// Connection record, signals, initial sequence numbers, tangle queue.
void tcp_init();
void tcp_change_state(sock* sk, int state);
void tcp_time_wait(sock* sk);
void tcp_cache_zap();
uint32_t tcp_next_iss();
// The keyed hash of the address and port pair (network order) added to a
// new connection's initial sequence.
uint32_t tcp_iss_offset(uint32_t saddr, uint16_t sport, uint32_t daddr, uint16_t dport);
// Fixes the hash secret (tests).
void tcp_iss_set_secret(const uint32_t key[4]);
void tcp_state_change(sock* sk);
void tcp_write_space(sock* sk);
void tcp_data_ready(void* sk);
// Queues one tcp_data_ready for the socket unless one is already queued.
void tcp_post_data_ready(sock* sk);
void tangle_buf(sk_buff* skb);
void free_tangles(uint32_t data);
// The one-entry socket cache as tcp_rcv uses it.
sock* tcp_lookup(uint32_t saddr, uint16_t sport, uint32_t daddr, uint16_t dport);

// Segment output and windows.
uint16_t tcp_check(int len, uint32_t saddr, uint32_t daddr, uint32_t base);
// The sum of `len` bytes from th along skb's chain (not inverted).
uint32_t tcp_sum(sk_buff* skb, tcphdr* th, int len);
// Stores the checksum of a segment of `len` bytes held in skb.
void tcp_send_check(tcphdr* th, uint32_t saddr, uint32_t daddr, int len, sk_buff* skb);
int tcp_select_window(sock* sk);
void tcp_send_skb(sock* sk, sk_buff* skb);
sk_buff* tcp_dequeue_partial(sock* sk);
void tcp_send_partial(sock* sk);
void tcp_enqueue_partial(sk_buff* skb, sock* sk);
void tcp_send_ack(uint32_t sequence, uint32_t ack, sock* sk, tcphdr* th, uint32_t daddr);
void tcp_read_wakeup(sock* sk);
void cleanup_rbuf(sock* sk);
void tcp_write_xmit(sock* sk);
void reset_xmit_timer(sock* sk, int why, long when);
void tcp_send_fin(sock* sk);
void tcp_reset(uint32_t saddr, uint32_t daddr, tcphdr* th, proto* prot, options* opt, device* dev, int tos,
               int ttl);
// The TCP header of a built segment in its device buffer.
tcphdr* tcp_header_of(sk_buff* skb);

// Segment input.
int tcp_rcv(sk_buff* skb, device* dev, options* opt, uint32_t daddr, unsigned short len, uint32_t saddr,
            int redo, inet_protocol* protocol);
void tcp_conn_request(sock* sk, sk_buff* skb, uint32_t daddr, uint32_t saddr, options* opt, device* dev,
                      uint32_t seq);
void tcp_options(sock* sk, tcphdr* th);
// Our SYN acknowledged: ESTABLISHED, the peer's options and port, reading
// from the acknowledged sequence, and a sending size even without a window.
void tcp_set_established(sock* sk, tcphdr* th);
int tcp_std_reset(sock* sk, sk_buff* skb);
void tcp_err(int err, int code, unsigned char* header, uint32_t daddr, uint32_t saddr, inet_protocol* protocol);

// Acknowledgement and data reception.
int tcp_ack_in(sock* sk, tcphdr* th, uint32_t saddr, int len);
void tcp_urg_in(sock* sk, sk_buff* skb, tcphdr* th, int len);
void tcp_check_urg(sock* sk, tcphdr* th);
int tcp_data(sk_buff* skb, sock* sk, uint32_t saddr, unsigned short len);
int tcp_fin(sk_buff* skb, sock* sk, tcphdr* th);

// Retransmission, probes and time-outs.
void tcp_do_retransmit(sock* sk, int all);
void tcp_retransmit_time(sock* sk, int all);
void tcp_retransmit(sock* sk, int all);
void retransmit_timer(uint32_t data);
int tcp_write_timeout(sock* sk);
void tcp_send_probe0(sock* sk);
void tcp_write_wakeup(sock* sk);

extern proto tcp_prot;
