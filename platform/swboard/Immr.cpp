/*
 * Holds the processor's internal registers as plain memory and adds side effects to a few. Reads
 * merge in the IRQ1 source and let the CPCR command flag run out after a number of polls. Writes
 * can start an I2C transfer, which finishes before the write returns, and report level changes on
 * the trigger pin. Descriptors live in this block, but data buffers are reached through the
 * board's bus.
 */
#include "platform/swboard/Immr.h"
#include "platform/swboard/Board.h"
#include "switchtest/BoardLayout.h"

namespace swboard {

namespace {
constexpr uint32_t PADAT_OFFSET = PADAT - IMMR_BASE;
constexpr uint32_t PADIR_OFFSET = PADIR - IMMR_BASE;
constexpr uint8_t I2COM_START_MASTER = 0x81;
} // namespace

// The board passes itself while still under construction, so the reference may be stored here but
// not used.
ImmrDevice::ImmrDevice(Board& board) : RamDevice(IMMR_SIZE), board_(board) {}

// Bit 0 is the read flag and is ignored: 0x90 and 0x91 both find the sensor at 0x90.
Lm75* ImmrDevice::sensor(uint8_t address)
{
    for (Lm75* s : i2c_bus)
        if (s->address == (address & 0xFE))
            return s;
    return nullptr;
}

uint32_t ImmrDevice::read(uint32_t offset, unsigned width)
{
    uint32_t value = RamDevice::read(offset, width);
    if (offset == SIPEND_OFFSET && width == 4 && irq1 && irq1())
        value |= SIPEND_IRQ1;
    // `value` was fetched before the flag is cleared, so the clearing read still shows it set.
    // With cpcr_polls at 2, three reads see the flag and the fourth does not.
    if (offset == CPCR_OFFSET && width == 2 && (value & CPCR_FLG) && !cpcr_stuck) {
        if (cpcr_busy_polls_ > 0)
            cpcr_busy_polls_--;
        else
            RamDevice::write(CPCR_OFFSET, 2, value & ~CPCR_FLG);
    }
    return value;
}

void ImmrDevice::write(uint32_t offset, unsigned width, uint32_t value)
{
    RamDevice::write(offset, width, value);
    if (offset == CPCR_OFFSET && (value & CPCR_FLG))
        cpcr_busy_polls_ = cpcr_polls;
    if (offset == I2COM_OFFSET && width == 1 && value == I2COM_START_MASTER)
        run_i2c();
    // Checked after writes to other registers too, since direction and data both matter. While the
    // pin is an input, the last reported level is kept.
    bool output = RamDevice::read(PADIR_OFFSET, 2) & TRIGGER_PIN;
    int level = (RamDevice::read(PADAT_OFFSET, 2) & TRIGGER_PIN) ? 1 : 0;
    if (!output || level == trigger_level_)
        return;
    trigger_level_ = level;
    trigger_changes_.push_back(level);
    if (on_trigger)
        on_trigger(level);
}

// One transmit descriptor: the address byte, then the bytes written; an odd
// address reads length - 1 bytes into the receive descriptor's buffer.
void ImmrDevice::run_i2c()
{
    uint32_t tx = RamDevice::read(I2C_PRAM_OFFSET + I2C_TBASE, 2);
    uint32_t rx = RamDevice::read(I2C_PRAM_OFFSET + I2C_RBASE, 2);
    uint32_t status = RamDevice::read(tx + BD_CSTATUS, 2);
    if (!(status & BD_EMPTY_READY))
        return;
    // Consumed before the address is looked up, so a missing sensor shows as a receive descriptor
    // that stays empty, not as a stuck transmit.
    RamDevice::write(tx + BD_CSTATUS, 2, status & ~BD_EMPTY_READY);
    transfers++;
    uint32_t length = RamDevice::read(tx + BD_LENGTH, 2);
    uint32_t buffer = RamDevice::read(tx + BD_ADDR, 4);
    // Zero must be turned away here, or length - 1 below would wrap.
    if (length == 0 || length > I2C_BUFFER_SIZE)
        return;
    uint8_t address = uint8_t(board_.read(buffer, 1));
    Lm75* s = sensor(address);
    if (!s)
        return;
    if (!(address & 1)) {
        std::vector<uint8_t> bytes;
        for (uint32_t k = 1; k < length; k++)
            bytes.push_back(uint8_t(board_.read(buffer + k, 1)));
        s->write(bytes.data(), bytes.size());
        return;
    }
    uint32_t rx_status = RamDevice::read(rx + BD_CSTATUS, 2);
    // The address byte counts in the transmit length, so a length of 3 reads 2 bytes.
    std::vector<uint8_t> bytes(length - 1);
    if (!(rx_status & BD_EMPTY_READY) || !s->read(bytes.data(), bytes.size()))
        return;
    uint32_t rx_buffer = RamDevice::read(rx + BD_ADDR, 4);
    for (uint32_t k = 0; k < bytes.size(); k++)
        board_.write(rx_buffer + k, 1, bytes[k]);
    RamDevice::write(rx + BD_LENGTH, 2, uint32_t(bytes.size()));
    RamDevice::write(rx + BD_CSTATUS, 2, rx_status & ~BD_EMPTY_READY);
}

} // namespace swboard
