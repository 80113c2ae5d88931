// The GT48330 and the five switch devices behind it: register requests left
// in a mailbox are relayed over G.Link, and an answer arrives in the answer
// registers a number of delay passes later.
#pragma once
#include <cstdint>
#include <map>
#include "platform/swboard/Bus.h"

namespace swboard {

// A GT48360 (device 0) or GT48350 with its PHYs on the SMI register.
class SwitchChip {
public:
    static constexpr uint32_t DEVICE_TYPE = 0x1600;
    static constexpr uint32_t SMI = 0x173C;
    explicit SwitchChip(unsigned number);
    uint32_t read(uint32_t reg);
    void write(uint32_t reg, uint32_t value);

    // Fault knobs.
    bool dead = false;     // never answers
    bool wrong_id = false; // the device type reads wrong
    bool slow = false;     // answers after the monitor stopped waiting

private:
    uint16_t phy_read(unsigned phy, unsigned reg) const;
    unsigned number_;
    std::map<uint32_t, uint32_t> regs_;
};

class Gt48330 : public RamDevice {
public:
    static constexpr unsigned DEVICES = 5;
    static constexpr uint32_t LATENCY = 1000;       // delay passes until an answer
    static constexpr uint32_t SLOW_LATENCY = 250000; // beyond the monitor's wait
    Gt48330();
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    // The processor spent `passes` in a counting loop.
    void advance(uint32_t passes);

    SwitchChip& chip(unsigned n) { return chips_[n]; }

    // Fault knobs.
    bool relay_busy = false;
    uint8_t id = 0x16;          // the byte at 0x1826
    uint8_t glink_stuck_high = 0; // bits of the byte register 0x1862
    uint8_t glink_stuck_low = 0;

private:
    void request(uint32_t mailbox);
    void answer(uint32_t value);

    SwitchChip chips_[DEVICES];
    bool pending_ = false;
    uint32_t pending_value_ = 0;
    uint64_t pending_passes_ = 0;
};

} // namespace swboard
