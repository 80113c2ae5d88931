// host32 only: the driver C library's console write, which the PROM image
// gets from prom/driverapi and a hosted process does not have. The oslib
// archive renames it with the rest of its run time (HostedRuntime.syms).
#include "prom/driverapi/CLibrary.h"
#include <stddef.h>

extern "C" int write(int, const void* buffer, size_t count) {
    return console_write(static_cast<const char*>(buffer), static_cast<int>(count));
}
