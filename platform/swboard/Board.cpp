/*
 * Routes bus accesses to the device whose address window holds them and builds the board's
 * starting state. The constructor maps the devices, ties the VMQ interrupt and the two sensors to
 * the internal register block, then stores boot values through the same write() that callers use.
 * Traced accesses are recorded whether or not a device answers.
 */
#include "platform/swboard/Board.h"
#include "switchtest/BoardLayout.h"

namespace swboard {

Board::Board()
    : dram_(DRAM_SIZE), immr_(*this), sram_(VMQ_SRAM_SIZE), sram_window_(vmq_, sram_), d31_(0x90), dd27_(0x92)
{
    map(DRAM_BASE, DRAM_SIZE, dram_);
    map(IMMR_BASE, IMMR_SIZE, immr_);
    map(VMQ_REGS, VmqRegisters::SIZE, vmq_);
    map(VMQ_SRAM, VMQ_SRAM_SIZE, sram_window_);
    map(LUNBIC_BASE, LUNBIC_SIZE, lunbic_);
    map(GT48330_BASE, GT48330_SIZE, gt_);
    immr_.irq1 = [this] { return vmq_.irq(); };
    immr_.i2c_bus = {&d31_, &dd27_};
    // Has to follow the map() calls: a write that finds no mapping is dropped.
    write(PBOOT_JUMPADDR, 4, PROM_SERVICE_ENTRY);
    write_memory_list(true);
}

// Records of 52 bytes: marker 0x6789, the base address at 12, the name at 32;
// a record without the marker ends the list.
void Board::write_memory_list(bool with_vmq)
{
    struct Entry {
        const char* name;
        uint32_t base;
        uint32_t size;
    };
    const Entry entries[] = {{"DRAM", DRAM_BASE, DRAM_SIZE}, {"VMQ", VMQ_DEFAULT_BASE, 0x10000000}};
    uint32_t at = MEMORY_LIST;
    for (const Entry& e : entries) {
        if (!with_vmq && std::string(e.name) == "VMQ")
            continue;
        for (uint32_t k = 0; k < 52; k++)
            write(at + k, 1, 0);
        write(at, 2, HDR_MARKER);
        write(at + 12, 4, e.base);
        write(at + 20, 4, e.size);
        // The zeroed record supplies the terminator. From offset 32 there are 20 bytes left, so a
        // name may have at most 19 characters.
        for (uint32_t k = 0; e.name[k]; k++)
            write(at + 32 + k, 1, uint8_t(e.name[k]));
        at += 52;
    }
    // Without the VMQ this lands at 0x90034, on the marker of the VMQ record written earlier, and
    // so shortens the list.
    write(at, 2, 0);
}

void Board::delay(uint32_t passes)
{
    delay_passes_ += passes;
    gt_.advance(passes);
}

void Board::map(uint32_t base, uint32_t size, BusDevice& device) { map_.push_back({base, size, &device}); }

// The whole access must fit in one mapping, and the first match wins. The 64-bit sums keep an
// access near 0xFFFFFFFF from wrapping to a low address.
Board::Mapping* Board::find(uint32_t addr, unsigned width)
{
    for (Mapping& m : map_)
        if (addr >= m.base && uint64_t(addr) + width <= uint64_t(m.base) + m.size)
            return &m;
    return nullptr;
}

uint32_t Board::read(uint32_t addr, unsigned width)
{
    Mapping* m = find(addr, width);
    // Nothing answers: the bus floats high.
    uint32_t value = m ? m->device->read(addr - m->base, width) : (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    if (trace)
        trace->push_back({addr, width, false, value});
    return value;
}

void Board::write(uint32_t addr, unsigned width, uint32_t value)
{
    // Recorded before the device acts, since an I2C start makes the register block issue board
    // accesses of its own, which then follow their cause in the trace.
    if (trace)
        trace->push_back({addr, width, true, value});
    if (Mapping* m = find(addr, width))
        m->device->write(addr - m->base, width, value);
}

dtf_entry Board::code_at(uint32_t addr, std::string& why)
{
    char tag[4];
    for (unsigned k = 0; k < 4; k++)
        tag[k] = char(read(addr + k, 1));
    if (std::string(tag, 4) != DTF_TAG) {
        why = "no installable code";
        return nullptr;
    }
    std::string name;
    for (unsigned k = 0; k < DTF_NAME_MAX; k++) {
        char c = char(read(addr + 4 + k, 1));
        if (c == 0)
            break;
        name += c;
    }
    dtf_entry entry = dtf_lookup(name, addr);
    if (!entry)
        why = "unknown installable code \"" + name + "\"";
    return entry;
}

} // namespace swboard
