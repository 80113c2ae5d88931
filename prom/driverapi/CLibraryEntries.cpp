// The C-library entry points drivers call by their standard names. Built for
// the PROM image only: in hosted builds the C library of the host has them.
#include "prom/driverapi/CLibrary.h"
#include "prom/driverapi/KoralDriverApi.h"
#include <stddef.h>

namespace {
#ifndef PROM_VARIANT_MINBOOT
int errnoWord;
#endif

int notImplemented(const char* text) {
    Koral_driverPrintf("%s", text);
    return -1;
}
}

extern "C" {

int write(int, const void* buffer, size_t length) {
    return console_write(static_cast<const char*>(buffer), static_cast<int>(length));
}
int open(const char*, int, ...) { return notImplemented("open is not implemented!"); }
int close(int) { return notImplemented("close is not implemented!"); }
int read(int, void*, size_t) { return notImplemented("read is not implemented!"); }
long lseek(int, long, int) { return notImplemented("lseek is not implemented!"); }
long ftell(void*) { return notImplemented("ftell is not implemented!"); }

#ifndef PROM_VARIANT_MINBOOT
int* __errno() { return &errnoWord; }
#endif

void abort() {
    Koral_driverReloadRequest("abort called from driver");
    for (;;) {
    }
}

void _exit(int) {
#ifdef PROM_VARIANT_MINBOOT
    Koral_driverReloadRequest("_exit was called!\n");
#else
    Koral_driverReloadRequest("_exit called");
#endif
    for (;;) {
    }
}

void exit(int) { _exit(1); }
void _exit_abort() { exit(1); }
}
