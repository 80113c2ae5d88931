// The stack clock (20 ticks a second) and the callout wheel of the "bsdEnv"
// driver. Every stack driver reads the clock and calls the callouts through
// its own pointers _bsdENVgruuk_tw, _bsdENVgruuk_cc1 and _bsdENVgruuk_cc2.
#pragma once
#include "net/bsd/sys/bsd_queue.h"
#include "net/bsd/sys/bsd_types.h"

typedef void timeout_t(void*);

struct callout {
    union {
        SLIST_ENTRY(callout) sle;
        TAILQ_ENTRY(callout) tqe;
    } c_links;
    int c_time;  // due time in ticks
    void* c_arg;
    timeout_t* c_func;
    int c_flags;
};

#define CALLOUT_LOCAL_ALLOC 0x0001  // taken from the pool, returned when it fires or is stopped
#define CALLOUT_ACTIVE 0x0002
#define CALLOUT_PENDING 0x0004

#define callout_active(c) ((c)->c_flags & CALLOUT_ACTIVE)
#define callout_deactivate(c) ((c)->c_flags &= ~CALLOUT_ACTIVE)
#define callout_pending(c) ((c)->c_flags & CALLOUT_PENDING)

struct callout_handle {
    struct callout* callout;
};

SLIST_HEAD(callout_list, callout);
TAILQ_HEAD(callout_tailq, callout);

// The clock record: its words in this order are part of the interface.
struct bsdenv_timerwrapper {
    int tick;     // microseconds per tick
    int hz;       // ticks per second
    int ticks;    // ticks since the clock started
    int seconds;  // whole seconds, from 1
};

// Word 12 of "bsdEnv": the timeout calls.
struct bsdenv_callout1 {
    void (*callout_handle_init)(struct callout_handle*);
    struct callout_handle (*timeout)(timeout_t*, void*, int);
    void (*untimeout)(timeout_t*, void*, struct callout_handle);
};

// Word 13 of "bsdEnv": the callout calls.
struct bsdenv_callout2 {
    void (*callout_init)(struct callout*);
    void (*callout_reset)(struct callout*, int, timeout_t*, void*);
    void (*callout_stop)(struct callout*);
};

#if defined(__i386__)
static_assert(sizeof(struct callout) == 24, "a callout is 24 bytes");
static_assert(offsetof(struct callout, c_time) == 8 && offsetof(struct callout, c_flags) == 20, "callout layout");
static_assert(sizeof(struct bsdenv_timerwrapper) == 16, "the clock record is four words");
static_assert(sizeof(struct bsdenv_callout1) == 12 && sizeof(struct bsdenv_callout2) == 12, "three slots each");
#endif

extern struct bsdenv_callout1* _bsdENVgruuk_cc1;
extern struct bsdenv_callout2* _bsdENVgruuk_cc2;
extern struct bsdenv_timerwrapper* _bsdENVgruuk_tw;

#ifndef BSDENV_CALLOUT_OWNER
// The clock as the BSD code reads it.
#define tick (_bsdENVgruuk_tw->tick)
#define hz (_bsdENVgruuk_tw->hz)
#define ticks (_bsdENVgruuk_tw->ticks)
#define time_second (_bsdENVgruuk_tw->seconds)

// Outside the wheel's own source the calls go through the tables' slots.
#define callout_handle_init(h) ((_bsdENVgruuk_cc1->callout_handle_init)(h))
#define timeout(f, a, t) ((_bsdENVgruuk_cc1->timeout)((f), (a), (t)))
#define untimeout(f, a, h) ((_bsdENVgruuk_cc1->untimeout)((f), (a), (h)))
#define callout_init(c) ((_bsdENVgruuk_cc2->callout_init)(c))
#define callout_reset(c, t, f, a) ((_bsdENVgruuk_cc2->callout_reset)((c), (t), (f), (a)))
#define callout_stop(c) ((_bsdENVgruuk_cc2->callout_stop)(c))
#endif
