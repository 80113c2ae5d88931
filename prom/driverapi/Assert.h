// Assertions of driver code: a failed one resets the board with its place.
#pragma once

extern "C" {
void _assert_Koral(const char* expression, const char* identity, const char* version, const char* file,
                   int line);
void _ASSERT(const char* expression, const char* file, int line);
}
