// The hosted board's variation source: the host's random words.
#include <sys/random.h>
#include <time.h>
#include "prom/kernel/Cpu.h"

extern "C" unsigned cpuEntropyWord() {
    unsigned word = 0;
    if (getrandom(&word, sizeof word, 0) == sizeof word)
        return word;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return unsigned(now.tv_nsec) ^ unsigned(now.tv_sec);
}
