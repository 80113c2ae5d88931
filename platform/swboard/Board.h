// The simulated Kelto-RP switch board: DRAM, the MPC860's internal register
// block with the trigger line, a map of further devices, the boot PROM's
// service entry and the installable test code a download can carry.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "platform/swboard/Bus.h"
#include "switchtest/TestTable.h"

namespace swboard {

// A run stops when the monitor jumps where the board has no code.
struct BoardHalted {
    std::string reason;
};

// The internal register block at IMMR. It records the trigger line (PA15):
// every change of level while the pin is an output.
class ImmrDevice : public RamDevice {
public:
    ImmrDevice();
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    int trigger_level() const { return trigger_level_; }
    const std::vector<int>& trigger_changes() const { return trigger_changes_; }
    std::function<void(int level)> on_trigger;

private:
    int trigger_level_ = -1; // not driven yet
    std::vector<int> trigger_changes_;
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

    Board();
    void map(uint32_t base, uint32_t size, BusDevice& device);
    uint32_t read(uint32_t addr, unsigned width);
    void write(uint32_t addr, unsigned width, uint32_t value);

    RamDevice& dram() { return dram_; }
    ImmrDevice& immr() { return immr_; }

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

    RamDevice dram_;
    ImmrDevice immr_;
    std::vector<Mapping> map_;
};

// Hosted stand-ins for test code built for the board, by name.
dtf_entry dtf_lookup(const std::string& name);

} // namespace swboard
