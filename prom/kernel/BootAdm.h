// The boot administrator. Every global new, delete, malloc and free of the PROM
// calls through its allocation pointers with the caller's return address;
// until the hand-over to the loaded image they lead to the PROM heap.
#pragma once
#include <stdint.h>

class BootAdm {
public:
    static void* (*alloc)(uint32_t size, void* caller);
    static void (*dealloc)(void* pointer, void* caller);
};
