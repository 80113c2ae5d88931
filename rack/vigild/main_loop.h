// The daemon's main loop: one pass serves, in order, a pending power-down,
// the children, the SIGHUP pass, the monitoring engine, the timed step, the
// chip-card check and the readable sockets, then the transfer time-outs and
// the BOOTP request step. Passes are not paced.
#pragma once
#include <stdint.h>

void main_loop_pass();
[[noreturn]] void main_loop();

// State of the loop's own steps.
extern uint32_t last_timed_step;
extern int overload_latched;
struct reset_pulse {
    int asserted;
    uint32_t since;
};
extern reset_pulse reset_pulses[4];

// Steps of a pass, each on the time it is given.
void power_down();
void supervise_children();
void hup_pass();
void timed_step(uint32_t now);
void card_check(uint32_t now);
