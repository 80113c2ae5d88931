// The stack's timers: a sorted list on 50 ms ticks, expired timers handed
// to a signal through a 64-slot ring.
#pragma once
#include <stdint.h>

struct timer_list {
    timer_list* next;
    timer_list* prev;
    uint32_t expires;  // absolute tick while queued; the delay when handed to add_timer
    uint32_t data;
    void (*function)(uint32_t data);
};

constexpr uintptr_t TIMER_RING_MARK = 0xA55A;  // `next` of a timer waiting in the ring
constexpr unsigned TIMER_RING_SLOTS = 64;
constexpr unsigned NET_TICK_MS = 50;

struct sock;

void init_nettimer();
void start_nettimer();
void add_timer(timer_list* timer);
int del_timer(timer_list* timer);
uint32_t* getTickVar();

// The socket timer.
enum : int {
    TIME_WRITE = 1,      // retransmit
    TIME_CLOSE = 2,
    TIME_KEEPOPEN = 3,
    TIME_DESTROY = 4,
    TIME_DONE = 5,
    TIME_PROBE0 = 6,
};
void init_netTimer();
void reset_timer(sock* sk, int reason, long delay);
void delete_timer(sock* sk);
void net_timer(uint32_t data);

#if defined(__i386__)
static_assert(sizeof(timer_list) == 20, "timer_list is five words");
#endif
