#include "prom/kernel/BootAdm.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/Format.h"
#include "prom/kernel/PromDb.h"
#include "prom/kernel/PromHeap.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PromVariant.h"
#include "prom/kernel/Reload.h"
#include "prom/kernel/StartupSteps.h"
#include "prom/kernel/promComp.h"

PromInterface* BootAdm::interfaceArea;
KernelExecutionSupport* BootAdm::kes;
KoralKernelInterface BootAdm::kernel;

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
unsigned disableInterrupts() { return Exception::disableInterrupts(); }
void enableInterrupts(unsigned level) { Exception::enableInterrupts(level); }
void reportUserErrorSlot(const char* text) { BootAdm::reportUserError(text); }
void reloadRequestSlot(const char* text) { BootAdm::reloadRequest(text); }

bool isSystemMemory(uint32_t properties) { return properties == 3 || properties == 5 || properties == 6; }

// Drivers whose init failed are not started; their records stay published.
constexpr int maxFailedDrivers = 32;
KoralDriver* failedDrivers[maxFailedDrivers];
int failedDriverCount;

bool initFailed(const KoralDriver* driver) {
    for (int i = 0; i < failedDriverCount; ++i)
        if (failedDrivers[i] == driver)
            return true;
    return false;
}
}  // namespace

void BootAdm::setPromArea(PromInterface* area) {
    interfaceArea = area;
    area->interfaceVersion = PromVariant::interfaceVersion;
    area->panicPutChar = nullptr;
    setupMemory();
    area->kernelEntry = prom_entry;

    kernel.alloc = PromAlloc;
    kernel.dealloc = PromDealloc;
    kernel.disableInterrupts = disableInterrupts;
    kernel.enableInterrupts = enableInterrupts;
    kernel.print = consoleWrite;
    kernel.reportUserError = reportUserErrorSlot;
    kernel.blockAlloc = blockAllocSlot;
    kernel.blockDealloc = PromBlockDealloc;
    kernel.reloadRequest = reloadRequestSlot;
    kernel.PromDb_getStr = PromDb::getStr;
    kernel.PromDb_putStr = PromDb::putStr;
    kernel.PromDb_get = PromDb::get;
    kernel.PromDb_put = PromDb::put;
    fillKernelServices(&kernel);

    area->osCalls = &kernel;
    area->debuggerEntry = debuggerEntry;
}

PromInterface* BootAdm::getPromArea() { return interfaceArea; }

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
    startKernelHooks();
    disableInterrupts();
    initDrivers();
    schedulerInit();
    kes = interfaceArea->execution;
    if (!kes)
        reloadRequest("-----> No \"KernelExecutionSupport\" driver: no timer, cannot boot\n");
    kes->installTickHandler(timeoutTick);
    Console::init();
    enableInterrupts(0);
    startDrivers();
    schedulerStartRunning(&kernel);
    schedulerDrain();
}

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
    loadAndCallImage();
    printf("-----> KORAL kernel bootstrap completed.\n");
    Console::flush();
    Console::setPolledMode();
    alloc = allocateThroughTable;
    dealloc = deallocateThroughTable;
    blockAlloc = blockAllocateThroughTable;
    blockDealloc = blockDeallocateThroughTable;
    disableInterrupts();
}

void BootAdm::reportUserError(const char* text) {
    Console::setPolledMode();
    printf("%s", text);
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
    char line[Console::printfBufferSize];
    va_list args;
    va_start(args, format);
    int n = formatString(line, sizeof line, format, args);
    va_end(args);
    if (n > Console::printfBufferSize - 1)
        n = Console::printfBufferSize - 1;
    return Console::write(line, n);
}

void _publish(PromInterface* area) {
    Koral_driverInitialize(area);
    BootAdm::setPromArea(area);
}

void prom_entry() { BootAdm::execute(); }

void PromDebugHook_beforeKernel() {}
void PromDebugHook_beforeBase() {}
void PromDebugHook_beforeTotal() {}

void debuggerEntry(unsigned stage) {
    switch (stage) {
    case 0: PromDebugHook_beforeKernel(); break;
    case 1: PromDebugHook_beforeBase(); break;
    case 2: PromDebugHook_beforeTotal(); break;
    default: break;
    }
}
