// The callout wheel of the "bsdEnv" driver (its owner's side).
#pragma once
#include "net/bsd/sys/callout.h"

#define NCALLOUT 128
#define CALLWHEELBITS 7
#define CALLWHEELSIZE (1 << CALLWHEELBITS)

extern struct callout* callout;
extern struct callout_list callfree;
extern struct callout_tailq callwheel[CALLWHEELSIZE];
extern int callwheelsize, callwheelbits, callwheelmask, ncallout;
extern int softticks;
extern struct callout* nextsoftcheck;
extern volatile int softclock_posted;

// From the clock's timeout (interrupts off): posts softclock when the tick's
// bucket holds a callout and no run is outstanding.
void softclock_tick(int now);

void callout_handle_init(struct callout_handle* handle);
struct callout_handle timeout(timeout_t* ftn, void* arg, int to_ticks);
void untimeout(timeout_t* ftn, void* arg, struct callout_handle handle);
void callout_init(struct callout* c);
void callout_reset(struct callout* c, int to_ticks, timeout_t* ftn, void* arg);
void callout_stop(struct callout* c);
