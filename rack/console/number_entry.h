// The number prompts' entry: the text must be a decimal number with an
// optional leading "-"; anything else, and a value out of range, is
// refused with "\r\n Wrong value\r\n" and the old value stays.
#pragma once
#include <stdint.h>

#include "rack/console/session.h"

// 1 and the value when `text` is a decimal number that fits 32 bits, else 0.
int read_decimal(const char* text, int32_t* value);

// Stores the prompt's number plus `shift` into `target`. With `below`
// not 0 the number must be below it, compared without sign (so negative
// numbers fail). Returns 1 when stored; else prints "\r\n Wrong value\r\n",
// pauses 1 s and returns 0.
int store_number(console_session& session, int32_t* target, uint32_t below, int32_t shift = 0);
