// The daemon's start time in seconds, exported by name from vigild and
// webcgi for the SNMP library; only vigild sets it (webcgi keeps 0).
#pragma once
#include <stdint.h>

extern "C" uint32_t starttime;
