// The filter engine: the 12 alarm filters of sysconfig evaluated once per
// main-loop pass into sysstat's results, with their traps, messages,
// status LED 1 and the buzzer. The timers live in this process.
#pragma once
#include <time.h>

#include "rack/lib/sysconfig.h"

enum filter_effect { FILTER_OFF = 0, FILTER_THRU = 1, FILTER_INVERT = 2 };
enum filter_trap_mode { TRAP_NO = 0, TRAP_ONCE = 1, TRAP_REPEAT = 2 };
enum filter_priority { PRIORITY_NONE = 0, PRIORITY_WARNING = 1, PRIORITY_CRITICAL = 2 };
enum threshold_mode { MODE_OFF = 0, MODE_GREATER = 1, MODE_LESS = 2 };
enum feedback_condition { FEEDBACK_PASS = 0, FEEDBACK_CONDITIONAL = 1 };
enum { FILTER_LED = 1, REPEAT_TRAP_SECONDS = 59 };

// One feedback channel's timer and flags.
struct feedback_channel_state {
    time_t timer = 0;
    int armed = 0;
    int release = 0;
    int on = 0;
    int idle = 1;
};

// What the engine keeps per filter between passes.
struct filter_state {
    feedback_channel_state channel[FEEDBACK_CHANNELS];
    int self_latch = 0;            // the filter holds itself active through its own feedback
    time_t reactivation_start = 0; // when it was confirmed
    time_t last_trap_time = 0;     // last trap of a REPEAT filter
};
extern filter_state filter_states[FILTER_COUNT];

// One pass over filters 1-12, in order, at rack_now().
void evaluate_filters();
// Start-up: every filter's state as new and no confirm request pending.
void reset_filter_engine();
