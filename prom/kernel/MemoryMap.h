// Fixed physical addresses of the boot PROM (flat, 4 GB based).
#pragma once
#include <stdint.h>
#include "prom/kernel/PromVariant.h"

namespace MemoryMap {
constexpr uint32_t imageStart          = 0x1000;      // startup_32
constexpr uint32_t imageLimit          = 0x90000;     // the real-mode start's words live here
constexpr uint32_t biosExtendedKbWord  = 0x90002;     // 16 bits: KB above 1 MB
constexpr uint32_t biosMemorySizeKbWord = 0x901E0;    // 32 bits: memory size in KB
constexpr uint32_t loadAddress         = 0x100000;    // the loadable image
constexpr uint32_t versionRecord       = 0x180000;
constexpr uint32_t versionRecordSize   = 0x1000;
constexpr uint32_t promInterface       = 0x181000;
constexpr uint32_t promInterfaceSize   = 0x20000;
constexpr uint32_t promDbArea          = 0x1A1000;
constexpr uint32_t segmentStart        = promDbArea + PromVariant::promDbAreaSize;
constexpr uint32_t workAreaStart       = 0x2000000;   // 32 MB: the heap grows from here
constexpr uint32_t segmentSize         = workAreaStart - segmentStart;
constexpr uint32_t selectorLimit       = 0x40000000;  // the PROM's code and data segments span 1 GB
}
