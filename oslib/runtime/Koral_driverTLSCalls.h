// Key-indexed value slots for the C library's per-thread data. The slots are
// kept once per loaded image and shared by all its flows of control; each
// user keeps its key in a word of its own that starts at 0 (no key yet).
#pragma once

extern "C" {
// The value stored under *key, or 0 when no key was handed out to that word.
void* _get_tls(int* key);
// Hands out the next key (1, 2, ...) when *key is 0, then stores the value
// under it. The destructor is accepted and not used. 0, or -1 when the slots
// cannot grow or *key was never handed out (nothing changes then).
int _set_tls(void* value, void (*destructor)(void*), int* key);
}
