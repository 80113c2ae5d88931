// The Tulip driver's object pool: device objects, ROM copies, media objects
// and reset sequences.
#pragma once
#include "prom/ether/EthObjectPool.h"

struct TulipMemTag {
    static constexpr const char* outOfMemory = "TulipMem::allocate:outOf memory when allocating\n";
};
using TulipMem = EthObjectPool<TulipMemTag>;

#define TULIP_NEW(Type, ...) ETH_POOL_NEW(TulipMem, Type, __VA_ARGS__)
