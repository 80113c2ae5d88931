// The callout wheel of "bsdEnv": 128 pool callouts, 128 buckets by due tick.
// The clock's timeout posts softclock as a signal, so callout functions run
// with the stack's other work, one after the other, never inside the timer
// interrupt.
#define BSDENV_CALLOUT_OWNER
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/env/kern_timeout.h"
#include "net/bsd/sys/bsd_malloc.h"

struct bsdenv_callout1 _bsdENVgruuk_callout1;
struct bsdenv_callout2 _bsdENVgruuk_callout2;

struct callout* callout;
struct callout_list callfree;
struct callout_tailq callwheel[CALLWHEELSIZE];
int callwheelsize = CALLWHEELSIZE;
int callwheelbits = CALLWHEELBITS;
int callwheelmask = CALLWHEELSIZE - 1;
int ncallout = NCALLOUT;
// The last tick whose bucket has been dealt with. It trails the clock's ticks while a run is
// outstanding and is advanced by softclock, or by softclock_tick when there was nothing to run.
int softticks;
// Where softclock resumes its scan after interrupts were let in. callout_stop moves it on when it
// unlinks this very callout, so the scan does not follow the links of a removed element.
struct callout* nextsoftcheck;
volatile int softclock_posted;

namespace {
// Scanned elements without a call, after which interrupts get a chance.
constexpr int maxSoftclockSteps = 100;

void softclock_signal(void*) { softclock(); }

void callout_pool_init() {
    // The array is allocated once and reused by a later call, while the lists and the wheel are
    // rebuilt each time.
    if (callout == NULL)
        callout = static_cast<struct callout*>(malloc(sizeof(struct callout) * ncallout, M_CALLOUT, M_NOWAIT));
    if (callout == NULL)
        Koral_driverReloadRequest("callout pool");
    SLIST_INIT(&callfree);
    for (int i = 0; i < ncallout; ++i) {
        memset(&callout[i], 0, sizeof callout[i]);
        callout[i].c_flags = CALLOUT_LOCAL_ALLOC;
        // Inserting at the head makes the last element, callout[127], the first one handed out.
        SLIST_INSERT_HEAD(&callfree, &callout[i], c_links.sle);
    }
    for (int i = 0; i < callwheelsize; ++i)
        TAILQ_INIT(&callwheel[i]);
    // Starting at the current tick keeps the first softclock run from stepping through ticks that
    // passed before the wheel existed.
    softticks = _bsdENVgruuk_timerwrapper.ticks;
    nextsoftcheck = NULL;
    softclock_posted = 0;
}
}  // namespace

void callout1_init() {
    callout_pool_init();
    _bsdENVgruuk_callout1.callout_handle_init = callout_handle_init;
    _bsdENVgruuk_callout1.timeout = timeout;
    _bsdENVgruuk_callout1.untimeout = untimeout;
}

void callout2_init() {
    _bsdENVgruuk_callout2.callout_init = callout_init;
    _bsdENVgruuk_callout2.callout_reset = callout_reset;
    _bsdENVgruuk_callout2.callout_stop = callout_stop;
}

void softclock_tick(int now) {
    if (softclock_posted)
        return;  // the posted run catches up with this tick
    if (TAILQ_FIRST(&callwheel[now & callwheelmask]) != NULL) {
        // Set before the signal is sent: softclock clears it at its end, so setting it after a
        // signal that runs at once would leave it set and block later posts.
        softclock_posted = 1;
        Koral_driverSendSignal(softclock_signal, NULL);
    } else if (softticks + 1 == now) {
        // Skipped without a run only if the tick before was dealt with too; otherwise buckets not
        // yet scanned would be passed over.
        softticks = now;
    }
}

void softclock() {
    int steps = 0;
    unsigned s = Koral_driverDisableInterrupts();
    // The clock is read again on each pass, so ticks that arrive while callout functions run are
    // handled in this same run.
    while (softticks != _bsdENVgruuk_timerwrapper.ticks) {
        softticks++;
        struct callout_tailq* bucket = &callwheel[softticks & callwheelmask];
        struct callout* c = TAILQ_FIRST(bucket);
        while (c) {
            // Ticks 128 apart share a bucket: callouts due at 5 and at 133 both sit in bucket 5,
            // and the later one must be stepped over.
            if (c->c_time != softticks) {
                c = TAILQ_NEXT(c, c_links.tqe);
                if (++steps >= maxSoftclockSteps) {
                    nextsoftcheck = c;
                    Koral_driverEnableInterrupts(s);
                    s = Koral_driverDisableInterrupts();
                    // Read back rather than kept, because an interrupt may have stopped the
                    // callout the scan was about to visit.
                    c = nextsoftcheck;
                    steps = 0;
                }
                continue;
            }
            nextsoftcheck = TAILQ_NEXT(c, c_links.tqe);
            TAILQ_REMOVE(bucket, c, c_links.tqe);
            // Copied out first, since a pool callout on the free list can be taken again by a
            // timeout call made from inside its own function.
            timeout_t* c_func = c->c_func;
            void* c_arg = c->c_arg;
            // An untimeout with the old handle now finds no matching function and leaves the
            // callout alone.
            c->c_func = NULL;
            if (c->c_flags & CALLOUT_LOCAL_ALLOC) {
                c->c_flags = CALLOUT_LOCAL_ALLOC;
                SLIST_INSERT_HEAD(&callfree, c, c_links.sle);
            } else {
                // CALLOUT_ACTIVE stays set after firing; callout_stop clears it.
                c->c_flags &= ~CALLOUT_PENDING;
            }
            Koral_driverEnableInterrupts(s);
            c_func(c_arg);
            s = Koral_driverDisableInterrupts();
            steps = 0;
            c = nextsoftcheck;
        }
    }
    nextsoftcheck = NULL;
    // Cleared with interrupts still off: a tick from now on posts a new run.
    softclock_posted = 0;
    Koral_driverEnableInterrupts(s);
}

struct callout_handle timeout(timeout_t* ftn, void* arg, int to_ticks) {
    struct callout_handle handle;
    unsigned s = Koral_driverDisableInterrupts();
    struct callout* c = SLIST_FIRST(&callfree);
    if (c == NULL)
        Koral_driverReloadRequest("timeout table full");
    SLIST_REMOVE_HEAD(&callfree, c_links.sle);
    callout_reset(c, to_ticks, ftn, arg);
    handle.callout = c;
    Koral_driverEnableInterrupts(s);
    return handle;
}

void untimeout(timeout_t* ftn, void* arg, struct callout_handle handle) {
    if (handle.callout == NULL)
        return;
    unsigned s = Koral_driverDisableInterrupts();
    // The handle may be stale and its callout reused for another caller, so both function and
    // argument must match.
    if (handle.callout->c_func == ftn && handle.callout->c_arg == arg)
        callout_stop(handle.callout);
    Koral_driverEnableInterrupts(s);
}

void callout_handle_init(struct callout_handle* handle) { handle->callout = NULL; }

void callout_init(struct callout* c) { memset(c, 0, sizeof *c); }

void callout_reset(struct callout* c, int to_ticks, timeout_t* ftn, void* arg) {
    unsigned s = Koral_driverDisableInterrupts();
    if (c->c_flags & CALLOUT_PENDING)
        callout_stop(c);
    // The current tick's bucket may already have been scanned, so the earliest due tick is the
    // next one.
    if (to_ticks <= 0)
        to_ticks = 1;
    c->c_arg = arg;
    c->c_flags |= (CALLOUT_ACTIVE | CALLOUT_PENDING);
    c->c_func = ftn;
    // At tick 100 a delay of 200 gives c_time 300 and bucket 300 & 127 = 44. The scan passes it at
    // tick 172 and calls it at 300.
    c->c_time = _bsdENVgruuk_timerwrapper.ticks + to_ticks;
    TAILQ_INSERT_TAIL(&callwheel[c->c_time & callwheelmask], c, c_links.tqe);
    Koral_driverEnableInterrupts(s);
}

void callout_stop(struct callout* c) {
    unsigned s = Koral_driverDisableInterrupts();
    if (!(c->c_flags & CALLOUT_PENDING)) {
        c->c_flags &= ~CALLOUT_ACTIVE;
        Koral_driverEnableInterrupts(s);
        return;
    }
    c->c_flags &= ~(CALLOUT_ACTIVE | CALLOUT_PENDING);
    // Must come before the removal, while the link to the next element still holds.
    if (nextsoftcheck == c)
        nextsoftcheck = TAILQ_NEXT(c, c_links.tqe);
    TAILQ_REMOVE(&callwheel[c->c_time & callwheelmask], c, c_links.tqe);
    c->c_func = NULL;
    if (c->c_flags & CALLOUT_LOCAL_ALLOC)
        SLIST_INSERT_HEAD(&callfree, c, c_links.sle);
    Koral_driverEnableInterrupts(s);
}
