/*
 * Takes the boot from the published interface area to the call of the loaded image and the
 * clean-up after it. _publish fills the kernel table with thin adapters onto console, traps, heap,
 * timeouts and scheduler, and makes prom_entry the kernel entry. prom_entry runs execute, whose
 * init brings up the drivers, the timer tick and the scheduler before the image is loaded. These
 * steps share the static interface area and walk its driver and segment lists, so setPromArea must
 * have run first. The two error exits print in polled mode and then reload.
 */
#include "prom/kernel/BootAdm.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PromDb.h"
#include "prom/kernel/PromHeap.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PromScheduler.h"
#include "prom/kernel/PromTimeoutHandler.h"
#include "prom/kernel/PromVariant.h"
#include "prom/kernel/Reload.h"
#include "prom/kernel/StartupSteps.h"
#include "prom/kernel/promComp.h"

PromInterface* BootAdm::interfaceArea;
// Null until init reads it from the area, which is why both error exits test it before use.
KernelExecutionSupport* BootAdm::kes;
// Reached by address through osCalls, so a slot changed later is seen by whoever calls through
// that pointer.
KoralKernelInterface BootAdm::kernel;
int BootAdm::staticsCreated;
BootAdm adm;

namespace {
int consoleWrite(const char* text, int length) { return Console::write(text, length); }
void* blockAllocSlot(unsigned* size, int count, char* name) { return PromBlockAlloc(size, count, name); }

// After the loaded image returned, allocation goes through the kernel table,
// whose slots the image may have replaced.
void* allocateThroughTable(uint32_t size, void*) { return Koral_driverAllocate(size); }
void deallocateThroughTable(void* block, void*) { Koral_driverDeallocate(block); }
void* blockAllocateThroughTable(uint32_t* size, int count, const char* name) {
    return Koral_driverBlockAllocate(size, count, const_cast<char*>(name));
}
void blockDeallocateThroughTable(void* block, int count) { Koral_driverBlockDeallocate(block, count); }
unsigned setInterruptLevel(unsigned level, unsigned ignored) { return Exception::setInterruptLevel(level, ignored); }
unsigned disableInterrupts() { return Exception::disableInterrupts(); }
void enableInterrupts(unsigned level) { Exception::enableInterrupts(level); }
// The table carries handlers as void*, so they are cast to Handler on the way in and back on the
// way out; this needs code and data pointers of the same size.
void* installCHandler(void* function, unsigned index) {
    return reinterpret_cast<void*>(Exception::installCHandler(reinterpret_cast<Exception::Handler>(function), index));
}
void* installAsmHandler(void* function, unsigned vector) {
    return reinterpret_cast<void*>(
        Exception::installAsmHandler(reinterpret_cast<Exception::Handler>(function), vector));
}

// Timeout functions of the kernel table: one-shot functions return nothing,
// so their result is ignored; periodic ones say whether to go on.
PromTimeoutHandler::TimeoutFunction asTimeoutFunction(KoralSignalFunction function) {
    // The step through void (*)() is the neutral function type that keeps compilers from warning
    // about a cast between unlike signatures.
    return reinterpret_cast<PromTimeoutHandler::TimeoutFunction>(reinterpret_cast<void (*)()>(function));
}
int attachTimeout(KoralSignalFunction function, void* argument, unsigned ms) {
    return PromTimeoutHandler::prom().attachTimeout(asTimeoutFunction(function), argument, ms);
}
int detachTimeout(int id) { return PromTimeoutHandler::prom().detachTimeout(id); }
int attachPeriodicTimeout(KoralPeriodicFunction function, void* argument, unsigned ms) {
    return PromTimeoutHandler::prom().attachPeriodicTimeout(function, argument, ms);
}
int detachPeriodicTimeout(int id) { return PromTimeoutHandler::prom().detachPeriodicTimeout(id); }
int startPeriodicTimeout(int id, unsigned ms) { return PromTimeoutHandler::prom().startPeriodicTimeout(id, ms); }
int stopPeriodicTimeout(int id) { return PromTimeoutHandler::prom().stopPeriodicTimeout(id); }

// Fills the sendSupervisorSignal slot while drivers are being brought up; init puts sendSignal
// there once they have started.
int sendEarlySignal(KoralSignalFunction function, void* argument) {
    return PromScheduler::sendEarlySupervisorSignal(function, argument);
}
int sendSignal(KoralSignalFunction function, void* argument) {
    return PromScheduler::sendSupervisorSignal(function, argument);
}

#ifndef PROM_VARIANT_MINBOOT
void* installIrqHandler(KoralSignalFunction function, void* argument, unsigned line) {
    return Exception::installIrqHandler(function, argument, line);
}
// The handle has to be one that installIrqHandler returned, as it is cast back to an IrqItem
// unchecked.
void uninstallIrqHandler(void* handle, unsigned line) {
    Exception::uninstallIrqHandler(static_cast<Exception::IrqItem*>(handle), line);
}
#endif
void reportUserErrorSlot(const char* text) { BootAdm::reportUserError(text); }
void reloadRequestSlot(const char* text) { BootAdm::reloadRequest(text); }

// True for exactly two of the three low flag bits: 3 is 1+2, 5 is 1+4, 6 is 2+4. A single flag,
// all three (7) or a further bit gives false.
bool isSystemMemory(uint32_t properties) { return properties == 3 || properties == 5 || properties == 6; }

// Drivers whose init failed are not started; their records stay published.
constexpr int maxFailedDrivers = 32;
KoralDriver* failedDrivers[maxFailedDrivers];
int failedDriverCount;

// Compares record addresses, not names, so two drivers of the same name are told apart.
bool initFailed(const KoralDriver* driver) {
    for (int i = 0; i < failedDriverCount; ++i)
        if (failedDrivers[i] == driver)
            return true;
    return false;
}
}  // namespace

void BootAdm::setPromArea(PromInterface* area) {
    // Stored first because setupMemory below reads the segment list through it.
    interfaceArea = area;
    area->interfaceVersion = PromVariant::interfaceVersion;
    area->panicPutChar = nullptr;
    setupMemory();
    area->kernelEntry = prom_entry;

    kernel.alloc = PromAlloc;
    kernel.dealloc = PromDealloc;
    kernel.setInterruptLevel = setInterruptLevel;
    kernel.disableInterrupts = disableInterrupts;
    kernel.enableInterrupts = enableInterrupts;
    // Only the early version for now: PromScheduler::init has not run when the table is filled.
    kernel.sendSupervisorSignal = sendEarlySignal;
    kernel.print = consoleWrite;
    kernel.install_C_trapHandler = installCHandler;
    kernel.install_asm_trapHandler = installAsmHandler;
    kernel.attachTimeout = attachTimeout;
    kernel.detachTimeout = detachTimeout;
    kernel.blockAlloc = blockAllocSlot;
    kernel.blockDealloc = PromBlockDealloc;
    kernel.reportUserError = reportUserErrorSlot;
    kernel.reloadRequest = reloadRequestSlot;
    kernel.attachPeriodicTimeout = attachPeriodicTimeout;
    kernel.detachPeriodicTimeout = detachPeriodicTimeout;
    kernel.startPeriodicTimeout = startPeriodicTimeout;
    kernel.stopPeriodicTimeout = stopPeriodicTimeout;
    kernel.PromDb_getStr = PromDb::getStr;
    kernel.PromDb_putStr = PromDb::putStr;
    kernel.PromDb_get = PromDb::get;
    kernel.PromDb_put = PromDb::put;
#ifndef PROM_VARIANT_MINBOOT
    // minboot leaves these two slots unset; its drivers take a line through install_C_trapHandler
    // instead.
    kernel.installIrqHandler = installIrqHandler;
    kernel.uninstallIrqHandler = uninstallIrqHandler;
#endif

    area->osCalls = &kernel;
    area->debuggerEntry = debuggerEntry;
}

PromInterface* BootAdm::getPromArea() { return interfaceArea; }

// The instruction flag decides first: a segment with both flags, like the one bootmain hands over,
// goes to initInstructionMemory and never to initDataMemory. Plain data memory is set up only if
// it is also cacheable.
void BootAdm::setupMemory() {
    for (VexMemory* segment = interfaceArea->memorySegments; segment; segment = segment->next) {
        uint8_t* start = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(segment->virt_address));
        if (segment->propertiesFlag & VexInstructionMemory) {
            initInstructionMemory(start);
            if (segment->propertiesFlag & VexDataMemory)
                setDumpMode();
        } else if ((segment->propertiesFlag & VexCacheable) && (segment->propertiesFlag & VexDataMemory)) {
            initDataMemory(start, segment->size);
        }
    }
}

// Runs the init of each published driver in list order. Only a negative result counts as failure;
// a driver without an init is passed over and may still be started.
void BootAdm::initDrivers() {
    for (KoralDriver* d = interfaceArea->deviceDrivers; d; d = d->next) {
        if (!d->init)
            continue;
        int result = d->init();
        if (result < 0) {
            printf("-----> Driver %s: init failed (%d), not started\n", d->driverName, result);
            if (failedDriverCount < maxFailedDrivers)
                failedDrivers[failedDriverCount++] = d;
        }
    }
}

// Second pass over the same list, after the timer and console are up. A failed start is reported
// and the remaining drivers are still started.
void BootAdm::startDrivers() {
    for (KoralDriver* d = interfaceArea->deviceDrivers; d; d = d->next) {
        if (!d->start || initFailed(d))
            continue;
        int result = d->start();
        if (result < 0)
            printf("-----> Driver %s: start failed (%d)\n", d->driverName, result);
    }
}

void BootAdm::init() {
    Exception::init();
    startKernelHooks();
    // Interrupts stay off until the tick handler and the console are in place.
    disableInterrupts();
    initDrivers();
    PromScheduler::init();
    // Read after initDrivers, so a driver may supply it as late as its own init.
    kes = interfaceArea->execution;
    // With kes null, reloadRequest falls through to Reload, which must not return: the next
    // statement uses kes.
    if (!kes)
        reloadRequest("-----> No \"KernelExecutionSupport\" driver: no timer, cannot boot\n");
    kes->installTickHandler(PromTimeoutHandler::promTick);
    Console::init();
    // From here ticks reach promTick, so drivers can rely on timeouts in their start.
    enableInterrupts(0);
    startDrivers();
    // Switched only after the last driver's start, so signals sent during start-up through the
    // table take the early path.
    kernel.sendSupervisorSignal = sendSignal;
    if (PromVariant::isMinboot)
        Console::setAsynchMode();
    PromScheduler::signalInterruptHandler();
}

// Segments at 0xFFFFFFFF are left out of both the list and the total. Segments of other kinds are
// not listed but still count in the total.
void BootAdm::printMemory() {
    uint32_t total = 0;
    for (VexMemory* segment = interfaceArea->memorySegments; segment; segment = segment->next) {
        if (segment->virt_address == 0xFFFFFFFF)
            continue;
        if (isSystemMemory(segment->propertiesFlag))
            printf("-----> System Memory at address 0x%x, %d Mbytes.\n", segment->virt_address, segment->size >> 20);
        else if (segment->propertiesFlag == VexDataMemory)
            printf("-----> Buffer Memory at address 0x%x, %d Kbytes.\n", segment->virt_address, segment->size >> 10);
        total += segment->size;
    }
    // The shift rounds down: 16 MB plus a 512 KB buffer segment is reported as 16 Mbytes.
    printf("-----> Total amount of memory reported, %d Mbytes.\n", total >> 20);
}

void BootAdm::execute() {
    init();
    printMemory();
    printf("-----> Koral 5.0 Primary Bootstrapper.\n");
    printf("-----> Compilation time: %s %s\n", __DATE__, __TIME__);
    printf("----->   Cpu rev: %s.\n", interfaceArea->cpuRevision);
    printf("----->   MMU rev: %s.\n", interfaceArea->mmuRevision);
    printf("-----> Board rev: %s.\n", interfaceArea->boardRevision);
    // Returns only when the loaded image does; the lines after it then wind the console and
    // allocation down.
    loadAndCallImage();
    printf("-----> KORAL kernel bootstrap completed.\n");
    // Flushed before the switch, so output still pending is not overtaken by polled output.
    Console::flush();
    Console::setPolledMode();
    // From here on allocation and release both go through the table, so a block is freed by the
    // same side that handed it out.
    alloc = allocateThroughTable;
    dealloc = deallocateThroughTable;
    blockAlloc = blockAllocateThroughTable;
    blockDealloc = blockDeallocateThroughTable;
    disableInterrupts();
}

// Unlike reloadRequest it switches to polled mode without flushing first. The text goes through
// "%s", so a percent sign in it is printed as it stands.
void BootAdm::reportUserError(const char* text) {
    Console::setPolledMode();
    printf("%s", text);
    // The driver's reload is tried first; Reload follows if there is none or if it returns.
    if (kes && kes->systemReload)
        kes->systemReload(0);
    Reload();
}

void BootAdm::reloadRequest(const char* text) {
    Console::flush();
    Console::setPolledMode();
    printf("%s", text);
    if (kes && kes->systemReload)
        kes->systemReload(0);
    Reload();
}

int BootAdm::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = Console::vprintf(format, args);
    va_end(args);
    return n;
}

// The area's memorySegments must be set by now, since setPromArea walks them at once.
void _publish(PromInterface* area) {
    Koral_driverInitialize(area);
    BootAdm::setPromArea(area);
}

// A free function, so that its address fits the area's kernelEntry slot, through which bootmain
// calls it.
void prom_entry() { BootAdm::execute(); }

void PromDebugHook_beforeKernel() {}
void PromDebugHook_beforeBase() {}
void PromDebugHook_beforeTotal() {}

// Reached through the area's debuggerEntry slot; stages 0 to 2 each call their own empty hook and
// any other stage is ignored.
void debuggerEntry(unsigned stage) {
    switch (stage) {
    case 0: PromDebugHook_beforeKernel(); break;
    case 1: PromDebugHook_beforeBase(); break;
    case 2: PromDebugHook_beforeTotal(); break;
    default: break;
    }
}
