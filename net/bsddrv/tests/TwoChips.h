// Two fake Ethernet chips for the hosted stack tests: created by the publish
// hook, they publish "eth0" and "eth1" as the board's drivers would.
#pragma once
#include <memory>
#include "prom/ether/tests/FakeChip.h"
#include "prom/kernel/PromKernelPublish.h"

namespace twochips {
inline std::unique_ptr<FakeChip> chips[2];
inline const uint8_t secondMac[6] = {0x00, 0x00, 0xF8, 0x01, 0x02, 0x04};

inline void publishChips(PromKernelPublish*) {
    if (!chips[0]) {
        chips[0] = std::make_unique<FakeChip>();
        chips[1] = std::make_unique<FakeChip>(secondMac);
    }
}
}  // namespace twochips
