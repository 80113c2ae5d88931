// The driver record by which every driver is published and found by name.
#pragma once
#include <stdint.h>
#include <stddef.h>

struct KoralDriver {
    using OpenCallback = void (*)(void*, void*);

    const char* driverName;
    void* driverData;
    int (*init)();
    int (*start)();
    int (*open)(unsigned mode, void* argument, OpenCallback callback, void* callbackArgument);
    int (*control)(int handle, unsigned command, void* argument);
    int (*close)(int handle);
    KoralDriver* next;
    int (*reInit)();
    int (*reStart)();
    uint32_t supervisorData;
};

// A driver that exports functions to other drivers: its table follows the record.
struct ExportingDriver {
    KoralDriver driver;
    void* exports;
};

#if defined(__i386__)
static_assert(sizeof(KoralDriver) == 44, "KoralDriver is 11 words");
static_assert(offsetof(KoralDriver, open) == 16 && offsetof(KoralDriver, next) == 28, "KoralDriver layout");
static_assert(offsetof(KoralDriver, supervisorData) == 40, "KoralDriver layout");
static_assert(offsetof(ExportingDriver, exports) == 44, "exports follow the record");
#endif
