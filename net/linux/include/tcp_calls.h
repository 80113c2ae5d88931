// TCP's operations for the AF_INET layer: connect, accept, close,
// shutdown, readiness, options, write and read. None of them waits: what
// would have to wait answers -6 and readiness is reported later through
// the socket's callbacks.
#pragma once
#include <stdint.h>
#include "net/linux/include/sock.h"

// Flags of the data calls.
enum : unsigned {
    MSG_OOB = 1,
    MSG_PEEK = 2,
    MSG_DONTROUTE = 4,
};

// Options of level 6.
enum : int {
    SOL_TCP = 6,
    TCP_NODELAY = 1,
    TCP_MAXSEG = 2,
};

// Connection calls.
int tcp_connect(sock* sk, const void* usin, int addr_len);
int tcp_accept(sock* sk, sock** newsk);
sk_buff* tcp_find_established(sock* listener);
sk_buff* tcp_dequeue_established(sock* listener);
void tcp_close_pending(sock* listener);
void tcp_close(sock* sk, int timeout);
// The state a user's close or shutdown leads to; 1 when a FIN is due.
int tcp_close_state(sock* sk, int dead);
void tcp_shutdown(sock* sk, int how);
int tcp_poll(sock* sk, int event);
int tcp_listen_select(sock* sk, int event);
int tcp_ioctl(sock* sk, int cmd, unsigned long arg);
int tcp_setsockopt(sock* sk, int level, int optname, const void* optval, int optlen);
int tcp_getsockopt(sock* sk, int level, int optname, void* optval, int* optlen);
// The pending error negated, cleared: it is reported once.
int tcp_take_error(sock* sk);

// Data calls.
int tcp_write(sock* sk, const unsigned char* from, int len, int nonblock, unsigned flags);
int tcp_sendto(sock* sk, const unsigned char* from, int len, int nonblock, unsigned flags, const void* usin,
               int addr_len);
int tcp_read(sock* sk, unsigned char* to, int len, int nonblock, unsigned flags);
int tcp_read_urg(sock* sk, unsigned char* to, int len, unsigned flags);
int tcp_recvfrom(sock* sk, unsigned char* to, int len, int nonblock, unsigned flags, void* usin, int* addr_len);
