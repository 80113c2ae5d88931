// IPv4 addresses as dotted decimal text.
#pragma once
#include <stdint.h>

// "a.b.c.d" (each 0..255, at most three digits, nothing else) to the four
// address bytes in memory order; false when malformed.
bool parseDottedAddress(const char* text, uint8_t address[4]);
