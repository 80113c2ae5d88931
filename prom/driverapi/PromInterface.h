// The PromInterface area at 0x181000 through which the PROM, its drivers and the
// loaded image meet: its 24-word head.
#pragma once
#include <stdint.h>
#include <stddef.h>
#include "prom/driverapi/VexMemory.h"

// Names alone are enough because the area holds only pointers to these types; code that follows
// the pointers has to include their headers.
struct KoralDriver;
struct KernelExecutionSupport;
struct KoralKernelInterface;

// The layout is shared between separately built programs, so fields keep their place and width; on
// i386 each takes one 4-byte word.
struct PromInterface {
    uint32_t interfaceVersion;                 // 0x400 netboot, 0x300 minboot
    void (*panicPutChar)(char);
    const char* cpuRevision;
    const char* mmuRevision;
    const char* boardRevision;
    // Head of a list chained through VexMemory::next.
    VexMemory* memorySegments;
    KernelExecutionSupport* execution;
    // The wrappers read this pointer at each call, so storing another table here redirects drivers
    // that are already running.
    KoralKernelInterface* osCalls;
    // Koral_driverPublish rewrites it when a driver with a new name goes in front, so a saved copy
    // of the head can miss later drivers.
    KoralDriver* deviceDrivers;                // head of the published-driver list
    void (*kernelEntry)();
    void* loadModuleInfo;
    void* loadDataInfo;
    KoralDriver* currentBootDriver;
    void* confData;
    uint32_t confDataSize;
    uint8_t* currentInterfaceArea;
    uint8_t* maxInterfaceArea;
    uint32_t processorIdLsw;
    uint32_t processorIdMsw;
    uint32_t networkAddressLsw;
    uint32_t networkAddressMsw;
    uint8_t* promDbStart;
    uint32_t promDbUsed;
    void (*debuggerEntry)(unsigned stage);
};

// 24 words of 4 bytes.
constexpr uint32_t promInterfaceHeadSize = 96;

#if defined(__i386__)
static_assert(sizeof(PromInterface) == promInterfaceHeadSize, "PromInterface head is 24 words");
static_assert(offsetof(PromInterface, memorySegments) == 5 * 4, "PromInterface layout");
static_assert(offsetof(PromInterface, execution) == 6 * 4, "PromInterface layout");
static_assert(offsetof(PromInterface, osCalls) == 7 * 4, "PromInterface layout");
static_assert(offsetof(PromInterface, deviceDrivers) == 8 * 4, "PromInterface layout");
static_assert(offsetof(PromInterface, kernelEntry) == 9 * 4, "PromInterface layout");
static_assert(offsetof(PromInterface, currentInterfaceArea) == 15 * 4, "PromInterface layout");
static_assert(offsetof(PromInterface, maxInterfaceArea) == 16 * 4, "PromInterface layout");
static_assert(offsetof(PromInterface, promDbStart) == 21 * 4, "PromInterface layout");
static_assert(offsetof(PromInterface, promDbUsed) == 22 * 4, "PromInterface layout");
// The last word starts at byte 92 and ends at 96, the size of the head.
static_assert(offsetof(PromInterface, debuggerEntry) == 23 * 4, "PromInterface layout");
#endif
