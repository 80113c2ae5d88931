/*
 * Keeps one process at a time in charge of a shared area by putting its process id into the area's
 * first word with an atomic exchange. lock_get repeats lock_try with growing pauses, and
 * lock_release clears the word. That word is the whole lock state, so the functions keep nothing
 * of their own between calls.
 */
#include "rack/lib/area_lock.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr unsigned pause_step_ms = 10;
constexpr int longest_growing_attempt = 9;
constexpr unsigned longest_pause_ms = 100;

void sleep_ms(unsigned milliseconds) {
    struct timespec delay = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    // nanosleep puts the time still to wait back into delay, so a signal does not shorten the
    // pause.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

uint32_t* lock_word(void* area) { return static_cast<uint32_t*>(area); }

bool compare_exchange(uint32_t* word, uint32_t expected, uint32_t desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

// A holder is gone only when the kernel says no such process: EPERM means
// it exists under another user.
bool holder_gone(uint32_t holder) {
    // kill with 0 or a negative number addresses process groups, so such a word is not tested and
    // its holder counts as present.
    if ((int32_t)holder < 1)
        return false;
    return kill((pid_t)holder, 0) != 0 && errno == ESRCH;
}

}  // namespace

void (*lock_pause)(unsigned milliseconds) = sleep_ms;

unsigned lock_pause_ms(int attempt) {
    return attempt <= longest_growing_attempt ? pause_step_ms * (unsigned)attempt : longest_pause_ms;
}

int lock_try(void* area) {
    uint32_t* word = lock_word(area);
    uint32_t self = (uint32_t)getpid();
    if (compare_exchange(word, 0, self))
        return 1;
    uint32_t holder = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    if (holder == self)
        return 1;
    // Take over from a dead holder only if nobody else did meanwhile.
    if (holder_gone(holder) && compare_exchange(word, holder, self))
        return 1;
    return __atomic_load_n(word, __ATOMIC_SEQ_CST) == self;
}

int lock_get(void* area, int attempts) {
    for (int attempt = 1; attempt <= attempts; attempt++) {
        if (lock_try(area))
            return 1;
        // Five failed attempts pause 10 + 20 + 30 + 40 + 50 = 150 ms, the pause after the last one
        // included.
        lock_pause(lock_pause_ms(attempt));
    }
    return 0;
}

int lock_release(void* area) {
    uint32_t* word = lock_word(area);
    if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != (uint32_t)getpid())
        return 0;
    __atomic_store_n(word, 0, __ATOMIC_SEQ_CST);
    return 1;
}
