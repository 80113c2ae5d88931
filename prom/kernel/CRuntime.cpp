// The C++ run-time routines the freestanding PROM image needs.
#include "prom/kernel/Reload.h"

extern "C" {
// Static destructors never run in the PROM.
int atexit(void (*)()) { return 0; }

void __cxa_pure_virtual() { promReloadRequest("pure virtual function called\n"); }
}
