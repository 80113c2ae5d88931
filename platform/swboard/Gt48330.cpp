/*
 * Simulates a relay that carries register requests to five switch devices. A 16-bit write to the
 * start of a mailbox decodes the message there; a register write reaches the chip at once, while a
 * read result is held until advance() has counted off the latency. answer() then puts it into the
 * answer registers. Time passes only through advance().
 */
#include "platform/swboard/Gt48330.h"
#include "switchtest/BoardLayout.h"
#include "switchtest/Switch.h"

namespace swboard {

namespace {
constexpr uint32_t GT48360_TYPE = 0x836011AB;
constexpr uint32_t GT48350_TYPE = 0x835011AB;
constexpr uint32_t ANSWER_BYTES = 8;

// Swaps the low 16 bits and drops the rest: 0x11AB becomes 0xAB11.
uint16_t swap_bytes(uint32_t v) { return uint16_t((v & 0xFF) << 8 | (v >> 8 & 0xFF)); }
} // namespace

SwitchChip::SwitchChip(unsigned number) : number_(number)
{
    regs_[DEVICE_TYPE] = number == 0 ? GT48360_TYPE : GT48350_TYPE;
}

uint16_t SwitchChip::phy_read(unsigned phy, unsigned reg) const
{
    // BCM5401 on device 0 at PHY 1, LXT9784 on the others from PHY 8.
    if (number_ == 0 && phy == 1)
        return reg == 2 ? 0x0020 : reg == 3 ? 0x6051 : 0;
    if (number_ != 0 && phy >= 8 && phy < 16)
        return reg == 2 ? 0x02A8 : reg == 3 ? 0x0250 : 0;
    return 0xFFFF;
}

uint32_t SwitchChip::read(uint32_t reg)
{
    uint32_t value = regs_.count(reg) ? regs_[reg] : 0;
    // Flips bit 16 in the returned copy, so device 0 reads 0x836111AB while the stored type stays
    // intact.
    if (reg == DEVICE_TYPE && wrong_id)
        value ^= 0x00010000;
    return value;
}

void SwitchChip::write(uint32_t reg, uint32_t value)
{
    if (reg == DEVICE_TYPE)
        return;
    // The PHY's answer replaces the low half immediately: writing 0x00410000 (PHY 1, register 2)
    // on device 0 stores 0x00410020.
    if (reg == SMI) // PHY in bits 16-20, register in 21-25
        value = (value & 0xFFFF0000) | phy_read((value >> 16) & 0x1F, (value >> 21) & 0x1F);
    regs_[reg] = value;
}

Gt48330::Gt48330() : RamDevice(GT48330_SIZE), chips_{SwitchChip(0), SwitchChip(1), SwitchChip(2), SwitchChip(3), SwitchChip(4)}
{
    RamDevice::write(GT_ID, 1, id);
}

uint32_t Gt48330::read(uint32_t offset, unsigned width)
{
    if (offset == GT_ID && width == 1)
        return id;
    uint32_t value = RamDevice::read(offset, width);
    if (offset == GT_STATUS && width == 2 && relay_busy)
        value |= GT_STATUS_MAILBOX_B | GT_STATUS_BUSY;
    if (offset == GT_IRQ_MASK && (width == 1 || width == 2)) {
        unsigned shift = width == 2 ? 8 : 0;
        // At width 2 the byte at this offset is the upper half, hence the shift. A bit in both
        // masks reads low, as stuck_low is applied last.
        value = (value | uint32_t(glink_stuck_high) << shift) & ~(uint32_t(glink_stuck_low) << shift);
    }
    return value;
}

void Gt48330::write(uint32_t offset, unsigned width, uint32_t value)
{
    // Stored first because request() reads the message back. The rest of the message must already
    // be in place when the mailbox's first halfword is written.
    RamDevice::write(offset, width, value);
    if (width == 2 && (offset == GT_MAILBOX_A || offset == GT_MAILBOX_B))
        request(offset);
}

// The message: device in byte 0 bits 6-7 and byte 1 bits 0-2, register in
// byte 2 and byte 3 bits 0-5, the read flag in byte 3 bit 7, data from byte 4
// least significant first.
void Gt48330::request(uint32_t mailbox)
{
    uint8_t b[8];
    // Message bytes sit in pairs at every fourth offset: 0, 1, 4, 5, 8, 9, 12, 13.
    for (unsigned k = 0; k < 8; k++)
        b[k] = uint8_t(RamDevice::read(mailbox + (k / 2) * 4 + (k % 2), 1));
    // Reading register 0x173C of device 4 takes bytes 0x00, 0x01, 0x3C, 0x97.
    unsigned device = (b[0] >> 6) | (b[1] & 7) << 2;
    uint32_t reg = b[2] | uint32_t(b[3] & 0x3F) << 8;
    bool read_request = b[3] & 0x80;
    uint32_t data = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
    if (device >= DEVICES || chips_[device].dead)
        return;
    SwitchChip& chip = chips_[device];
    if (!read_request) {
        chip.write(reg, data);
        return;
    }
    // One request at a time: a new one replaces an answer still on its way.
    pending_ = true;
    // Sampled now, so a register write made during the latency does not change the answer.
    pending_value_ = chip.read(reg);
    pending_passes_ = chip.slow ? SLOW_LATENCY : LATENCY;
}

void Gt48330::advance(uint32_t passes)
{
    if (!pending_)
        return;
    // With 1000 passes pending, advancing by 400 leaves 600, and a further 600 delivers the
    // answer.
    if (pending_passes_ > passes) {
        pending_passes_ -= passes;
        return;
    }
    pending_ = false;
    answer(pending_value_);
}

void Gt48330::answer(uint32_t value)
{
    // For 0x836011AB the low register gets 0xAB11 and the high one 0x6083.
    RamDevice::write(GT_ANSWER_LOW, 2, swap_bytes(value));
    RamDevice::write(GT_ANSWER_HIGH, 2, swap_bytes(value >> 16));
    RamDevice::write(GT_ANSWER_CAUSE, 2, RamDevice::read(GT_ANSWER_CAUSE, 2) | GT_ANSWER_READY);
    RamDevice::write(GT_STATUS, 2, (RamDevice::read(GT_STATUS, 2) & ~GT_STATUS_BYTES) | ANSWER_BYTES);
}

} // namespace swboard
