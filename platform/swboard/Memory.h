// Memory with injectable faults; one model serves the DRAM, the VMQ's SRAM and
// the LUNBIC RAM.
#pragma once
#include <cstdint>
#include <set>
#include "platform/swboard/Bus.h"

namespace swboard {

struct MemoryFaults {
    uint32_t stuck_high = 0;      // data lines (bits of a 32-bit word) that read 1
    uint32_t stuck_low = 0;       // data lines that read 0
    uint32_t alias = 0;           // address lines (offset bits) that do not decode
    std::set<uint32_t> bad_words; // word offsets whose bit 0 reads inverted
    bool any() const { return stuck_high || stuck_low || alias || !bad_words.empty(); }
};

class FaultyMemory : public RamDevice {
public:
    explicit FaultyMemory(uint32_t size) : RamDevice(size) {}
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    MemoryFaults faults;
};

} // namespace swboard
