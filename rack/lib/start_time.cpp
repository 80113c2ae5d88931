/*
 * Defines the start time seen by C code, initially zero.
 */
#include "rack/lib/start_time.h"

extern "C" {
uint32_t starttime = 0;
}
