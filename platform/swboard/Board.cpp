#include "platform/swboard/Board.h"
#include "switchtest/BoardLayout.h"

namespace swboard {

namespace {
constexpr uint32_t PADAT_OFFSET = PADAT - IMMR_BASE;
constexpr uint32_t PADIR_OFFSET = PADIR - IMMR_BASE;
} // namespace

ImmrDevice::ImmrDevice() : RamDevice(IMMR_SIZE) {}

void ImmrDevice::write(uint32_t offset, unsigned width, uint32_t value)
{
    RamDevice::write(offset, width, value);
    bool output = RamDevice::read(PADIR_OFFSET, 2) & TRIGGER_PIN;
    int level = (RamDevice::read(PADAT_OFFSET, 2) & TRIGGER_PIN) ? 1 : 0;
    if (!output || level == trigger_level_)
        return;
    trigger_level_ = level;
    trigger_changes_.push_back(level);
    if (on_trigger)
        on_trigger(level);
}

Board::Board() : dram_(DRAM_SIZE)
{
    map(DRAM_BASE, DRAM_SIZE, dram_);
    map(IMMR_BASE, IMMR_SIZE, immr_);
    write(PBOOT_JUMPADDR, 4, PROM_SERVICE_ENTRY);
}

void Board::map(uint32_t base, uint32_t size, BusDevice& device) { map_.push_back({base, size, &device}); }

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
    dtf_entry entry = dtf_lookup(name);
    if (!entry)
        why = "unknown installable code \"" + name + "\"";
    return entry;
}

} // namespace swboard
