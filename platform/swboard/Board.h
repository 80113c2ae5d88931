// The simulated Kelto-RP switch board: DRAM, the MPC860's internal register
// block, the VMQ ASIC with its SRAM and LUNBIC block, the GT48330 with the
// switch devices, the two temperature sensors, the boot PROM's service entry
// and memory list, and the installable test code a download can carry.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "platform/swboard/Bus.h"
#include "platform/swboard/Gt48330.h"
#include "platform/swboard/Immr.h"
#include "platform/swboard/Lm75.h"
#include "platform/swboard/Memory.h"
#include "platform/swboard/Vmq.h"
#include "switchtest/TestTable.h"

namespace swboard {

// A run stops when the monitor jumps where the board has no code.
struct BoardHalted {
    std::string reason;
};

struct Access {
    uint32_t addr;
    unsigned width;
    bool write;
    uint32_t value;
};

class Board {
public:
    // Where the simulated PROM's service routine sits; stored at 0xF0.
    static constexpr uint32_t PROM_SERVICE_ENTRY = 0xFFF00F00;
    // Installable code begins with this tag and a zero-terminated name.
    static constexpr char DTF_TAG[5] = "QDTF";
    static constexpr unsigned DTF_NAME_MAX = 28;
    // Where the PROM keeps its memory list (service DRAMLIST).
    static constexpr uint32_t MEMORY_LIST = 0x00090000;
    static constexpr uint32_t IMMR_VALUE = 0xD7000000 | 0x0050; // base and part number

    Board();
    void map(uint32_t base, uint32_t size, BusDevice& device);
    uint32_t read(uint32_t addr, unsigned width);
    void write(uint32_t addr, unsigned width, uint32_t value);

    FaultyMemory& dram() { return dram_; }
    ImmrDevice& immr() { return immr_; }
    VmqRegisters& vmq() { return vmq_; }
    FaultyMemory& sram() { return sram_; }
    LunbicBlock& lunbic() { return lunbic_; }
    Gt48330& gt48330() { return gt_; }
    Lm75& d31() { return d31_; }
    Lm75& dd27() { return dd27_; }

    // Rewrites the memory list, with or without the VMQ's record.
    void write_memory_list(bool with_vmq);
    // The processor spent `passes` in a counting loop.
    void delay(uint32_t passes);
    uint64_t delay_passes() const { return delay_passes_; }
    uint32_t immr_register = IMMR_VALUE; // knob: what SPR 638 holds

    // The installable code at addr, or null with the reason in `why`.
    dtf_entry code_at(uint32_t addr, std::string& why);

    // When set, every access is appended here.
    std::vector<Access>* trace = nullptr;

private:
    struct Mapping {
        uint32_t base;
        uint32_t size;
        BusDevice* device;
    };
    Mapping* find(uint32_t addr, unsigned width);

    FaultyMemory dram_;
    ImmrDevice immr_;
    VmqRegisters vmq_;
    FaultyMemory sram_;
    SramWindow sram_window_;
    LunbicBlock lunbic_;
    Gt48330 gt_;
    Lm75 d31_;
    Lm75 dd27_;
    std::vector<Mapping> map_;
    uint64_t delay_passes_ = 0;
};

// Hosted stand-ins for test code built for the board, by name; `addr` is
// where the code was found.
dtf_entry dtf_lookup(const std::string& name, uint32_t addr);

} // namespace swboard
