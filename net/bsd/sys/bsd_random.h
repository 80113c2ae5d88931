// The stack's random numbers: the next 31-bit value of this driver's
// KoralRandom generator, made on first use. (Kept apart from the other
// shims: the host's C library declares these names with other types.)
#pragma once
#include "net/bsd/sys/bsd_types.h"

u_long random();
u_int arc4random();
