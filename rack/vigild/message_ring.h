// The message log of sysstat (status_memory): a ring of 15 entries, the
// index of the newest and the count. Its writers are the filter engine and
// the overload supervision (code 1000, priority 2, "OVERLOAD").
#pragma once
#include <stdint.h>

enum { MESSAGE_CODE_OVERLOAD = 1000, MESSAGE_TEXT_MAX = 33 };

// Puts a message into the slot after the newest (the oldest once the ring
// is full), stamped with rack_now() and not acknowledged; the text is cut
// to MESSAGE_TEXT_MAX bytes with its terminating zero. Takes no lock.
void insert_message(int32_t code, int32_t priority, const char* text);
