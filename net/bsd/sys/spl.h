// Critical sections of the ported code: interrupts off, then the previous level back.
#pragma once
#include "prom/driverapi/KoralDriverApi.h"

static inline unsigned splnet() { return Koral_driverDisableInterrupts(); }
static inline unsigned splimp() { return Koral_driverDisableInterrupts(); }
static inline void splx(unsigned s) { Koral_driverEnableInterrupts(s); }
