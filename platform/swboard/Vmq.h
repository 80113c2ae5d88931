// The VMQ ASIC: its interrupt and control registers, its internal SRAM that
// answers only through the open window, and the LUNBIC block with the
// subrack's address-plug word and its RAM.
#pragma once
#include <cstdint>
#include "platform/swboard/Memory.h"

namespace swboard {

class VmqRegisters : public RamDevice {
public:
    static constexpr uint32_t SIZE = 0x100;
    static constexpr uint32_t RAISED_CAUSE = 0x00048000;
    VmqRegisters() : RamDevice(SIZE) {}
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    bool window_open() const;
    // The interrupt line to the processor (IRQ1): cause AND mask.
    bool irq() const;

    // Fault knobs.
    bool no_interrupts = false;  // writing 0 to 0x38 raises nothing
    bool mask_stuck = false;     // the mask register ignores writes
    uint32_t cause_stuck = 0;    // cause bits that cannot be cleared
    bool irq_line_dead = false;  // the line never reaches the processor

private:
    uint32_t reg(uint32_t offset) const;
};

class SramWindow : public BusDevice {
public:
    SramWindow(VmqRegisters& vmq, FaultyMemory& sram) : vmq_(vmq), sram_(sram) {}
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

private:
    VmqRegisters& vmq_;
    FaultyMemory& sram_;
};

class LunbicBlock : public FaultyMemory {
public:
    static constexpr uint32_t PLUG_OFFSET = 0x34;
    LunbicBlock();
    uint32_t read(uint32_t offset, unsigned width) override;
    uint32_t plug_word = 0; // knob: the address plugs' word
};

} // namespace swboard
