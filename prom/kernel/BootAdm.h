// The boot administrator: fills the PromInterface head and the kernel table,
// initialises and starts every published driver, loads and calls the
// loadable image, and turns fatal requests into a message and a board reset.
// Every global new, delete, malloc and free of the PROM calls through its
// allocation pointers with the caller's return address; until the hand-over
// to the loaded image they lead to the PROM heap.
#pragma once
#include <stdint.h>
#include "prom/driverapi/KernelExecutionSupport.h"
#include "prom/driverapi/KoralKernelInterface.h"
#include "prom/driverapi/PromInterface.h"

class BootAdm {
public:
    // The one instance, adm, marks that the static constructors have run.
    BootAdm() { staticsCreated = 1; }

    static void setPromArea(PromInterface* area);
    static PromInterface* getPromArea();
    static void execute();
    static void init();
    static void initDrivers();
    static void startDrivers();
    static void setupMemory();
    static void printMemory();
    [[noreturn]] static void reportUserError(const char* text);
    [[noreturn]] static void reloadRequest(const char* text);
    static int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static void* (*alloc)(uint32_t size, void* caller);
    static void (*dealloc)(void* pointer, void* caller);
    static void* (*blockAlloc)(uint32_t* size, int count, const char* name);
    static void (*blockDealloc)(void* pointer, int count);
    static PromInterface* interfaceArea;
    static KernelExecutionSupport* kes;
    static KoralKernelInterface kernel;
    static int staticsCreated;
};

extern BootAdm adm;

// Binds the driver-kernel API to the area and lets the boot administrator fill it.
void _publish(PromInterface* area);
// The PromInterface's kernelEntry in the PROM.
void prom_entry();
// The PromInterface's debuggerEntry: stage 0, 1 and 2 call the three hooks.
void debuggerEntry(unsigned stage);
void PromDebugHook_beforeKernel();
void PromDebugHook_beforeBase();
void PromDebugHook_beforeTotal();
