// The PC timer services behind the execution-support table.
#pragma once
#include <stdint.h>

using TickFunction = void (*)();

void Timer_init(TickFunction function);   // programs the 1 kHz tick
void Timer_handler();                     // the timer line's C handler
uint32_t RealtimeClock_getValue();        // microseconds, wrapping
uint32_t RealtimeClock_getClock();        // 1/65536 ms, wrapping
uint32_t RealtimeClock_getFreq();         // 1000000
void RealtimeClock_init();
void Timeslice_Init(TickFunction function);
void Timeslice_SetTimeout(unsigned ms);
void Timeslice_Restart();
void Timeslice_Stop();
