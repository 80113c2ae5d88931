/*
 * Keeps the VMQ state in register storage and derives the rest on demand: irq() combines cause and
 * mask at the call, and SramWindow asks window_open() at each access, so no change has to be
 * passed on. The special register behaviour applies to 32-bit accesses; narrower ones go to plain
 * storage.
 */
#include "platform/swboard/Vmq.h"
#include "switchtest/BoardLayout.h"

namespace swboard {

// The qualified call bypasses the override, so stuck cause bits are not included and do not get
// stored by write().
uint32_t VmqRegisters::reg(uint32_t offset) const { return const_cast<VmqRegisters*>(this)->RamDevice::read(offset, 4); }

uint32_t VmqRegisters::read(uint32_t offset, unsigned width)
{
    if (offset == VMQ_CAUSE && width == 4)
        return reg(VMQ_CAUSE) | cause_stuck;
    return RamDevice::read(offset, width);
}

void VmqRegisters::write(uint32_t offset, unsigned width, uint32_t value)
{
    if (width != 4) {
        RamDevice::write(offset, width, value);
        return;
    }
    switch (offset) {
    case VMQ_MASK:
        if (!mask_stuck)
            RamDevice::write(offset, 4, value);
        return;
    // Ones clear: 0x00048000 with 0x8000 written leaves 0x00040000.
    case VMQ_CAUSE: RamDevice::write(offset, 4, reg(VMQ_CAUSE) & ~value); return;
    case VMQ_INTERRUPTS:
        RamDevice::write(offset, 4, value);
        // Each write of 0 raises the causes once; clearing them keeps them clear.
        if (value == 0 && !no_interrupts)
            RamDevice::write(VMQ_CAUSE, 4, reg(VMQ_CAUSE) | RAISED_CAUSE);
        return;
    default: RamDevice::write(offset, 4, value);
    }
}

bool VmqRegisters::window_open() const { return reg(VMQ_WINDOW) == VMQ_WINDOW_OPEN; }

bool VmqRegisters::irq() const { return !irq_line_dead && ((reg(VMQ_CAUSE) | cause_stuck) & reg(VMQ_MASK)); }

uint32_t SramWindow::read(uint32_t offset, unsigned width)
{
    if (vmq_.window_open())
        return sram_.read(offset, width);
    // Width 4 is split off because shifting a 32-bit value by 32 is undefined.
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

void SramWindow::write(uint32_t offset, unsigned width, uint32_t value)
{
    if (vmq_.window_open())
        sram_.write(offset, width, value);
}

LunbicBlock::LunbicBlock() : FaultyMemory(LUNBIC_SIZE) {}

uint32_t LunbicBlock::read(uint32_t offset, unsigned width)
{
    if (offset == PLUG_OFFSET && width == 4)
        return plug_word;
    return FaultyMemory::read(offset, width);
}

} // namespace swboard
