// The boot administrator: fills the PromInterface head and the kernel table,
// initialises and starts every published driver, loads and calls the
// loadable image, and turns fatal requests into a message and a board reset.
#pragma once
#include <stdint.h>
#include "prom/driverapi/KernelExecutionSupport.h"
#include "prom/driverapi/KoralKernelInterface.h"
#include "prom/kernel/PromInterface.h"

class BootAdm {
public:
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

    static PromInterface* interfaceArea;
    static KernelExecutionSupport* kes;
    static KoralKernelInterface kernel;
};

// Binds the driver-kernel API to the area and lets the boot administrator fill it.
void _publish(PromInterface* area);
// The PromInterface's kernelEntry in the PROM.
void prom_entry();
// The PromInterface's debuggerEntry: stage 0, 1 and 2 call the three hooks.
void debuggerEntry(unsigned stage);
void PromDebugHook_beforeKernel();
void PromDebugHook_beforeBase();
void PromDebugHook_beforeTotal();
