// bootmain: lays out the fixed areas, sizes memory, runs the static
// constructors, publishes the drivers and enters the boot administrator.
#include "prom/kernel/Board.h"
#include "prom/kernel/BootAdm.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/MemoryMap.h"
#include "prom/kernel/MemorySizing.h"
#include "prom/kernel/PromDb.h"
#include "prom/driverapi/PromInterface.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PromVariant.h"
#include "prom/kernel/PromVersionRecord.h"
#include "prom/kernel/Reload.h"
#include "prom/kernel/StartupSteps.h"
#include "prom/kernel/StaticConstructors.h"
#include "prom/kernel/Uart.h"
#include "prom/kernel/promComp.h"
#include "prom/pcbios/SmbiosMemory.h"
#include <string.h>

#ifndef PROM_VERSION_STRING
#define PROM_VERSION_STRING "5.0"
#endif
#ifndef PROM_IDENTITY_STRING
#define PROM_IDENTITY_STRING "PROM"
#endif

namespace {
// The only segment in the list. With both flags set, BootAdm::setupMemory treats it as instruction
// memory and also calls setDumpMode.
VexMemory handedOverSegment = {
    MemoryMap::segmentStart, MemoryMap::segmentStart, MemoryMap::segmentSize,
    VexInstructionMemory | VexDataMemory, nullptr};

// Uses the address as a pointer unchanged, which holds only while addresses are mapped one to one.
template <typename T> T* physical(uint32_t address) { return reinterpret_cast<T*>(address); }

// Takes the larger of the BIOS count and the SMBIOS total: with 64 MB from the BIOS, 128 MB from
// SMBIOS wins and 32 MB is ignored. minboot goes by the BIOS alone.
uint32_t sizeMemory() {
    uint32_t memory = memorySizeFromBios(*physical<volatile uint16_t>(MemoryMap::biosExtendedKbWord),
                                         *physical<volatile uint32_t>(MemoryMap::biosMemorySizeKbWord));
    uint32_t smbiosBytes = 0;
    if (!PromVariant::isMinboot && smbiosTotalMemory(&smbiosBytes) && smbiosBytes > memory)
        memory = smbiosBytes;
    return memory;
}

void printMemorySize(uint32_t memory) {
    if (PromVariant::isMinboot)
        Console::printf("-----> Total memory size:  0x%x\n", memory);
    else
        Console::printf("-----> Total memory size:  %d MBytes\n", memory >> 20);
}
}  // namespace

extern "C" int bootmain() {
    // No trap handlers are in place until initTraps, and interrupts then stay masked until the
    // drivers are published.
    Exception::mask_all_ext_interrupts();

    auto* version = physical<PromVersionRecord>(MemoryMap::versionRecord);
    memset(version, 0, MemoryMap::versionRecordSize);
    promVersionRecordInit(version);

    auto* area = physical<PromInterface>(MemoryMap::promInterface);
    // Zeroing leaves the area's driver and segment lists empty; both are walked until a null
    // pointer.
    memset(area, 0, MemoryMap::promInterfaceSize);
    area->promDbStart = physical<uint8_t>(MemoryMap::promDbArea);
    area->promDbUsed = 0;
    PromDb::init(area);

    console_init();
    console_enable();
    Exception::initTraps();

    uint32_t memory = sizeMemory();

    promVersionRecordFill(version, PROM_VERSION_STRING, PROM_IDENTITY_STRING, __DATE__, __TIME__);
    Console::printf("\n\n");
    Console::printf("-----> PROM identity: %s\n", version->identityString);
    Console::printf("-----> PROM version:  %s\n", version->versionString);
    Console::printf("-----> PROM compile time: %s %s\n\n", version->dateString, version->timeString);
    printMemorySize(memory);

    area->boardRevision = getBoardVersion();

    if (!memoryLeavesWorkArea(memory)) {
        Console::printf("-----> Memory of %d MBytes is too small: the PROM needs more than %d MBytes\n",
                        memory >> 20, MemoryMap::workAreaStart >> 20);
        // Reload must not return here: the heap below would otherwise be given an area that the
        // memory cannot hold.
        Reload();
    }
    initworkMemory(physical<uint8_t>(MemoryMap::workAreaStart), workAreaSize(memory));
    Console::printf("-----> Prom HeapMemory at: 0x%x\n", MemoryMap::workAreaStart);

    // Static constructors are run by hand, after the heap they may allocate from exists and before
    // _publish fills static objects such as the kernel table.
    __main();

    // Has to be set before _publish, whose setupMemory walks this list at once.
    area->memorySegments = &handedOverSegment;
    area->cpuRevision = "Pentium";
    area->mmuRevision = "Pentium";
    area->currentInterfaceArea = reinterpret_cast<uint8_t*>(area) + promInterfaceHeadSize;
    area->maxInterfaceArea = reinterpret_cast<uint8_t*>(area) + MemoryMap::promInterfaceSize;

    // Goes before publishAll, as it gives the area the kernel table that drivers call; it also
    // sets the kernelEntry called below.
    _publish(area);
    PromKernelPublish::publishAll(area);
    Exception::unmask_all_ext_interrupts();
    area->kernelEntry();
    return 0;
}
