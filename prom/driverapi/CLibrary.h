// The small C library that drivers link: console write, thread-local slots
// and the per-caller C-library statics.
#pragma once
#include <stdint.h>

extern "C" {
int console_write(const char* buffer, int length);
void* _get_tls(unsigned key);
int _set_tls(void* value, void (*destructor)(void*), unsigned key);
void* _get_libc_statics();
void* _get_sglue();
void* _get_telldir_statics();
}

constexpr int libcStaticsSize = 60;
// Frees the buffers a C-library statics block holds, then the block.
void deallocate(void* block);
