// The board's execution-support table (published as "KernelExecutionSupport").
#pragma once
#include <stdint.h>
#include <stddef.h>

// The position of a slot is its contract: the board code that fills the table and the drivers that
// call it must agree on the order, so slots are not to be moved or removed.
struct KernelExecutionSupport {
    const char* kesVersion;                                  // 0 "Kes 1.0"
    void* kesData;                                           // 1
    void (*watchdogStart)();                                 // 2
    void (*watchdogKick)();                                  // 3
    // The handler takes no argument, so it has to find its state in globals; the same holds for
    // the timeslice handler.
    void (*installTickHandler)(void (*function)());          // 4
    void (*installTimesliceHandler)(void (*function)());     // 5
    void (*haltRequest)();                                   // 6
    void (*systemRestart)(unsigned);                         // 7
    void (*systemReload)(unsigned);                          // 8
    unsigned (*getResetCause)();                             // 9
    // Read by Koral_driverGetTimerValue; the next slot serves Koral_driverGetTimerUsValue.
    uint32_t (*getClockValue)();                             // 10
    uint32_t (*getTimerValue)();                             // 11
    uint32_t (*getTimerFreq)();                              // 12
    void (*setTimeoutTime)(unsigned);                        // 13
    void (*startTimeout)();                                  // 14
    void (*stopTimeout)();                                   // 15
    void (*acknowledgeTrap)(unsigned vector);                // 16
    void (*generateInt)(unsigned vector);                    // 17
};

#if defined(__i386__)
// 18 slots of 4 bytes make 72. The checks are limited to i386 because pointers are wider on a
// 64-bit host.
static_assert(sizeof(KernelExecutionSupport) == 18 * 4, "18 slots");
static_assert(offsetof(KernelExecutionSupport, systemReload) == 8 * 4, "KernelExecutionSupport layout");
// The last slot sits at byte 68 and ends at 72. Two slots swapped between the checked ones would
// still compile, so their order must be kept by hand.
static_assert(offsetof(KernelExecutionSupport, generateInt) == 17 * 4, "KernelExecutionSupport layout");
#endif
