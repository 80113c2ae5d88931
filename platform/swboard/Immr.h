// The MPC860's internal register block at IMMR: the trigger line (PA15),
// SIPEND with the VMQ's line on IRQ1, the ports C and D, the CPM command
// register, and the I2C controller that runs its transmit descriptor against
// the sensors on the bus.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>
#include "platform/swboard/Bus.h"
#include "platform/swboard/Lm75.h"

namespace swboard {

class Board;

class ImmrDevice : public RamDevice {
public:
    explicit ImmrDevice(Board& board);
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    int trigger_level() const { return trigger_level_; }
    const std::vector<int>& trigger_changes() const { return trigger_changes_; }
    std::function<void(int level)> on_trigger;
    // The level of IRQ1 as SIPEND shows it.
    std::function<bool()> irq1;
    std::vector<Lm75*> i2c_bus;

    // Fault knobs.
    uint32_t cpcr_polls = 3; // reads of CPCR before its flag clears
    bool cpcr_stuck = false; // the flag never clears
    uint32_t transfers = 0;  // I2C transfers run

private:
    void run_i2c();
    Lm75* sensor(uint8_t address);

    Board& board_;
    int trigger_level_ = -1; // not driven yet
    std::vector<int> trigger_changes_;
    uint32_t cpcr_busy_polls_ = 0;
};

} // namespace swboard
