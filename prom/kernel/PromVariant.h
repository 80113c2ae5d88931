// Build-time differences between the two boot PROMs. netboot is the default;
// minboot is the same sources compiled with PROM_VARIANT_MINBOOT.
#pragma once
#include <stdint.h>

namespace PromVariant {
#ifdef PROM_VARIANT_MINBOOT
constexpr bool isMinboot = true;
#else
constexpr bool isMinboot = false;
#endif
constexpr uint32_t interfaceVersion = isMinboot ? 0x300 : 0x400;
constexpr uint32_t promDbAreaSize   = isMinboot ? 0x800 : 0x1000;
}
