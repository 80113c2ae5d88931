// The owner lock of a shared area: the area's first word holds the holder's
// process id, 0 when free. A holder may take it again; one release frees it.
#pragma once
#include <stdint.h>

// One compare-and-exchange take; 1 when the caller now holds the lock.
// A lock whose holder no longer exists is taken over.
int lock_try(void* area);
// Up to `attempts` takes, pausing 10 ms times the attempt number (100 ms
// from the tenth on) after each failed one. 1 taken, 0 given up.
int lock_get(void* area, int attempts);
// 1 when released, 0 when the caller did not hold the lock.
int lock_release(void* area);

// The pause between attempts; tests replace it to check the schedule.
extern void (*lock_pause)(unsigned milliseconds);
// The pause after failed attempt `attempt` (counted from 1).
unsigned lock_pause_ms(int attempt);
