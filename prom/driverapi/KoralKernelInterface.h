// The kernel-service table behind the Koral_driver* calls: filled by the PROM,
// completed and replaced by the loaded operating system. minboot's table ends
// after the PromDb slots.
#pragma once
#include <stdint.h>
#include <stddef.h>
#include <stdarg.h>

using KoralSignalFunction = void (*)(void*);
using KoralPeriodicFunction = int (*)(void*);

// Whoever fills the table and the drivers compiled against it share nothing but slot positions. A
// slot may therefore not be moved, and one that is no longer called still has to hold its place.
struct KoralKernelInterface {
    // The caller argument is supplied by the wrapper, not by the driver: Koral_driverAllocate
    // passes the address it will return to.
    void* (*alloc)(unsigned size, void* caller);                                   // 0
    void (*dealloc)(void* block, void* caller);                                    // 1
    // The second argument has no name here and is called unused in the wrapper, which still passes
    // it on so that the call matches the slot's signature.
    unsigned (*setInterruptLevel)(unsigned level, unsigned);                       // 2
    unsigned (*disableInterrupts)();                                               // 3
    void (*enableInterrupts)(unsigned level);                                      // 4
    int (*sendSupervisorSignal)(KoralSignalFunction function, void* argument);     // 5
    int (*print)(const char* text, int length);                                    // 6
    void* (*install_C_trapHandler)(void* function, unsigned index);                // 7
    void* (*install_asm_trapHandler)(void* function, unsigned vector);             // 8
    // No Koral_driver* wrapper calls this slot; Koral_driverAcknowledgeTrap goes to the
    // execution-support table. It must stay, as removing it would shift slots 10 and up by one
    // word.
    void (*acknowledgeTrap)(int);                                                  // 9
    int (*attachTimeout)(KoralSignalFunction function, void* argument, unsigned ms);  // 10
    int (*detachTimeout)(int identifier);                                          // 11
    void* (*blockAlloc)(unsigned* size, int count, char* name);                    // 12
    void (*blockDealloc)(void* block, int count);                                  // 13
    unsigned (*createProcessSuspender)();                                          // 14
    unsigned (*deleteProcessSuspender)();                                          // 15
    unsigned (*suspendProcess)();                                                  // 16
    unsigned (*resumeProcess)(unsigned, unsigned);                                 // 17
    unsigned (*currentProcessId)();                                                // 18
    // This slot and the next two receive text that is already formatted, at most 255 characters
    // when it comes from the wrappers. A percent sign in it is plain text, so it must not be used
    // as a format again.
    void (*reportUserError)(const char* text);                                     // 19
    void (*restartRequest)(const char* text);                                      // 20
    void (*reloadRequest)(const char* text);                                       // 21
    // The attach call, unlike the start call, takes the function and its argument; the later calls
    // name the timeout by identifier alone.
    int (*attachPeriodicTimeout)(KoralPeriodicFunction function, void* argument, unsigned ms);  // 22
    int (*detachPeriodicTimeout)(int identifier);                                  // 23
    int (*startPeriodicTimeout)(int identifier, unsigned ms);                      // 24
    int (*stopPeriodicTimeout)(int identifier);                                    // 25
    int (*attachBlockingKernelCallHandler)(void*, void*);                          // 26
    int (*attachNonBlockingKernelCallHandler)(void*, void*);                       // 27
    int (*detachBlockingKernelCallHandler)(void*);                                 // 28
    int (*detachNonBlockingKernelCallHandler)(void*);                              // 29
    unsigned (*getConfigurationValue)(void*, void*);                               // 30
    int (*getConfigurationArray)(void*, void*, void*);                             // 31
    int (*getConfigurationString)(void*, void*, void*);                            // 32
    // The string form carries no size, whereas PromDb_put is told how many bytes to take.
    int (*PromDb_getStr)(const char* key, char** value);                           // 33
    int (*PromDb_putStr)(const char* key, char* text);                             // 34
    int (*PromDb_get)(const char* key, const void** value);                        // 35
    int (*PromDb_put)(const char* key, const void* data, int size);                // 36
#ifndef PROM_VARIANT_MINBOOT
    // The one slot that Koral_driverFixupKernelInterface looks at. It replaces only a null
    // pointer, so a real implementation stored earlier is kept; time and ctime get no such
    // substitute.
    int (*gettimeofday)(void* tv);                                                 // 37
    unsigned (*time)();                                                            // 38
    void* (*ctime)(void*);                                                         // 39
    // Takes a va_list because the wrapper's variable arguments cannot be passed on in any other
    // way. The wrapper ends the list after the call, so the slot must not keep it.
    void (*syslog)(int priority, const char* format, va_list args);                // 40
    // The returned handle is what uninstallIrqHandler expects back, together with the line.
    void* (*installIrqHandler)(KoralSignalFunction function, void* argument, unsigned line);  // 41
    void (*uninstallIrqHandler)(void* handle, unsigned line);                      // 42
#endif
};

#ifdef PROM_VARIANT_MINBOOT
// Slots 0 to 36, so the last one is PromDb_put.
constexpr int koralKernelInterfaceSlots = 37;
#else
// The 37 common slots and the six from gettimeofday to uninstallIrqHandler. A new slot needs this
// number raised, or the size check below fails.
constexpr int koralKernelInterfaceSlots = 43;
#endif

#if defined(__i386__)
// 37 slots give 148 bytes and 43 give 172.
static_assert(sizeof(KoralKernelInterface) == koralKernelInterfaceSlots * 4, "one word per slot");
static_assert(offsetof(KoralKernelInterface, print) == 6 * 4, "KoralKernelInterface layout");
static_assert(offsetof(KoralKernelInterface, reloadRequest) == 21 * 4, "KoralKernelInterface layout");
// Byte 144 in both variants: the common part has the same layout, so code that uses only these
// slots can work with either table.
static_assert(offsetof(KoralKernelInterface, PromDb_put) == 36 * 4, "KoralKernelInterface layout");
#ifndef PROM_VARIANT_MINBOOT
// Byte 168 plus one 4-byte slot reaches the full 172 bytes.
static_assert(offsetof(KoralKernelInterface, uninstallIrqHandler) == 42 * 4, "KoralKernelInterface layout");
#endif
#endif
