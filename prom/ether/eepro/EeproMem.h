// The 8255x driver's object pool: device objects, EEPROM images and media managers.
#pragma once
#include "prom/ether/EthObjectPool.h"

struct EeproMemTag {
    static constexpr const char* outOfMemory = "eeproMem::allocate:outOf memory when allocating\n";
};
using EeproMem = EthObjectPool<EeproMemTag>;

#define EEPRO_NEW(Type, ...) ETH_POOL_NEW(EeproMem, Type, __VA_ARGS__)
