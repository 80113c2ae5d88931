// Finding the chips, the switch manager, and register access relayed by the
// GT48330 to the five switch devices.
#include "switchtest/Switch.h"
#include "switchtest/BoardLayout.h"
#include "switchtest/Hardware.h"
#include "switchtest/Services.h"

// Locates the switch chips, fills in the switch manager and relays register reads and writes
// through the GT48330. install_device must come first, because write_device finds the register
// base through g_pCtx. A read is a write_device request with a read flag, followed by
// wait_response, which collects the answer into the manager. g_pCtx points at the caller's manager
// and does not own it, so it must be reset before that object goes away.
swmgr* g_pCtx;

namespace {

constexpr uint32_t RESPONSE_PASSES = 100000;
// The list comes from the PROM; a walk stops after this many records.
constexpr unsigned MEMORY_LIST_GUARD = 64;
constexpr uint32_t VMQ_IRQ_ENABLE = 0x80;
constexpr uint16_t GT_IRQ_ENABLE_BITS = 0x3D00;
constexpr uint16_t GT_ACK_BIT = 0x0100;

// The row index is the device number used in requests. The third values, 1, 8, 8, 8 and 4, add up
// to the 29 entries of porttbl.
const ethernetswitch switchtbl[SWITCH_DEVICES] = {
    {1, 0, 1, 0x0100, 0x0080}, {0, 1, 8, 0x0100, 0x0080}, {0, 2, 8, 0x0100, 0x0080},
    {0, 3, 8, 0x0100, 0x0080}, {0, 4, 4, 0x0100, 0x0080},
};

constexpr ethernetport port_entry(unsigned portno, unsigned swit, unsigned port)
{
    // Port in bits 0 to 2, switch from bit 3, and the port number twice, from bit 6 and from bit
    // 11: port_entry(9, 2, 0) is 0x4A50.
    return ethernetport(portno << 11 | portno << 6 | swit << 3 | port);
}

const ethernetport porttbl[29] = {
    port_entry(0, 0, 0),  port_entry(1, 1, 0),  port_entry(2, 1, 1),  port_entry(3, 1, 2),  port_entry(4, 1, 3),
    port_entry(5, 1, 4),  port_entry(6, 1, 5),  port_entry(7, 1, 6),  port_entry(8, 1, 7),  port_entry(9, 2, 0),
    port_entry(10, 2, 1), port_entry(11, 2, 2), port_entry(12, 2, 3), port_entry(13, 2, 4), port_entry(14, 2, 5),
    port_entry(15, 2, 6), port_entry(16, 2, 7), port_entry(17, 3, 0), port_entry(18, 3, 1), port_entry(19, 3, 2),
    port_entry(20, 3, 3), port_entry(21, 3, 4), port_entry(22, 3, 5), port_entry(23, 3, 6), port_entry(24, 3, 7),
    port_entry(25, 4, 0), port_entry(26, 4, 1), port_entry(27, 4, 2), port_entry(28, 4, 3),
};

// The ending 0 is compared too, so a longer name that merely starts with VMQ does not match.
bool names_vmq(uint32_t record)
{
    uint32_t name = record + offsetof(hdr, name);
    return hw_read8(name) == 'V' && hw_read8(name + 1) == 'M' && hw_read8(name + 2) == 'Q' && hw_read8(name + 3) == 0;
}

uint16_t swap_bytes(uint16_t v) { return uint16_t(v << 8 | v >> 8); }

void set_bits16(uint32_t reg, uint16_t bits) { hw_write16(reg, uint16_t(hw_read16(reg) | bits)); }

// Writes only if one of the bits is set, and keeps the other bits as read.
void clear_bits16_when_set(uint32_t reg, uint16_t bits)
{
    uint16_t v = hw_read16(reg);
    if (v & bits)
        hw_write16(reg, uint16_t(v & ~bits));
}

void clear_when_set(uint32_t reg)
{
    if (hw_read16(reg))
        hw_write16(reg, 0);
}

} // namespace

// Walks the PROM's memory list while records carry the marker, and takes the address of the first
// one named VMQ. If there is none, the default base stays in use.
void get_chip_base(hwinfo* info)
{
    uint32_t vmq = VMQ_DEFAULT_BASE;
    uint32_t record = pboot_dramlist();
    for (unsigned n = 0; n < MEMORY_LIST_GUARD && hw_read16(record + offsetof(hdr, marker)) == HDR_MARKER;
         n++, record += sizeof(hdr))
        if (names_vmq(record)) {
            vmq = hw_read32(record + offsetof(hdr, raddr));
            break;
        }
    info->base = vmq + 0x07000000;
    info->vmqbase = vmq + 0x0A000000;
    info->irq = 2;
    info->pri = 2;
}

// The enable bit is cleared in both cases, so enabling goes through off and on again.
void init_vmq(const hwinfo* info, uint32_t irqen)
{
    hw_write32(info->vmqbase, hw_read32(info->vmqbase) & ~VMQ_IRQ_ENABLE);
    if (irqen)
        hw_write32(info->vmqbase, hw_read32(info->vmqbase) | VMQ_IRQ_ENABLE);
}

void init_gt48330(const hwinfo* info, uint32_t irqen)
{
    if (irqen) {
        set_bits16(info->base + GT_IRQ_ENABLE, GT_IRQ_ENABLE_BITS);
        hw_write16(info->base + GT_IRQ_MASK, 0x4000);
        return;
    }
    // Disabling zeroes the mask first and then clears the pending cause and the acknowledge bits,
    // with writes only where something is set.
    clear_when_set(info->base + GT_IRQ_MASK);
    clear_when_set(info->base + GT_ANSWER_CAUSE);
    clear_bits16_when_set(info->base + GT_IRQ_MASK2, GT_ACK_BIT);
    clear_bits16_when_set(info->base + GT_ANSWER_ACK, GT_ACK_BIT);
}

uint32_t install_device(ERR_MSG*, swmgr* pmgr)
{
    if (!pmgr)
        return SWITCH_NO_MANAGER;
    *pmgr = swmgr{};
    pmgr->switches = switchtbl;
    pmgr->ports = porttbl;
    pmgr->num_switches = SWITCH_DEVICES;
    pmgr->num_ports = sizeof porttbl / sizeof porttbl[0];
    hwinfo info;
    get_chip_base(&info);
    // Both chips are quiet while the manager is filled in; interrupts are enabled at the end, when
    // the context and both base addresses are in place.
    init_gt48330(&info, 0);
    init_vmq(&info, 0);
    g_pCtx = pmgr;
    pmgr->regmap = info.base;
    pmgr->vmqmap = info.vmqbase;
    init_vmq(&info, 1);
    init_gt48330(&info, 1);
    return SWITCH_OK;
}

// Packs one request into eight bytes and writes them as four 16-bit words. The low flag bits hold
// the device number, so device 3 gives b[0] = 0xC0 and device 4 gives b[1] = 1.
uint32_t write_device(uint32_t addr, uint32_t data, uint32_t flags)
{
    uint32_t regmap = g_pCtx->regmap;
    uint16_t status = hw_read16(regmap + GT_STATUS);
    uint32_t mailbox = regmap + GT_MAILBOX_A;
    // Mailbox A is used unless the status points to B; if it is busy as well, nothing is written
    // and the caller gets SWITCH_RELAY_BUSY.
    if (status & GT_STATUS_MAILBOX_B) {
        if (status & GT_STATUS_BUSY)
            return SWITCH_RELAY_BUSY;
        mailbox = regmap + GT_MAILBOX_B;
    }
    uint8_t b[8];
    b[0] = uint8_t((flags & 0x03) << 6);
    b[1] = uint8_t((flags >> 2) & 0x07);
    b[2] = uint8_t(addr);
    // The low six bits complete a 14-bit register address: 0x1714 gives b[2] = 0x14 and b[3] =
    // 0x17.
    b[3] = uint8_t(((addr >> 8) & 0x3F) | ((flags >> 5) & 0x03) << 6);
    for (unsigned k = 0; k < 4; k++)
        b[4 + k] = uint8_t(data >> (8 * k));
    hw_write16(mailbox + 4, uint16_t(b[2] << 8 | b[3]));
    hw_write16(mailbox + 8, uint16_t(b[4] << 8 | b[5]));
    hw_write16(mailbox + 12, uint16_t(b[6] << 8 | b[7]));
    // The word with the device number is written last, when address and data are already in the
    // mailbox.
    hw_write16(mailbox + 0, uint16_t(b[0] << 8 | b[1]));
    return SWITCH_OK;
}

// On failure *reg is left alone, so callers set it beforehand or test the result. data_read is 0
// after a failed request to a valid device, which check_phy relies on.
uint32_t read_register(swmgr* mgr, uint32_t addr, uint32_t switchno, uint32_t* reg)
{
    if (switchno >= SWITCH_DEVICES)
        return SWITCH_NO_DEVICE;
    // A late answer to an earlier request must not pass for this one.
    mgr->data_read = 0;
    hw_write16(mgr->regmap + GT_ANSWER_CAUSE, 0);
    mgr->bytes_rx = 0;
    uint32_t result = write_device(addr, 0, switchno | SWITCH_READ_REQUEST);
    if (result != SWITCH_OK)
        return result;
    result = wait_response(mgr);
    if (result == SWITCH_OK)
        *reg = mgr->data_read;
    return result;
}

uint32_t wait_response(swmgr* mgr)
{
    // There is one fixed delay and then one look at the cause, with no polling, so the pass count
    // must cover the slowest answer.
    hw_delay_loop(RESPONSE_PASSES);
    mgr->bytes_rx = hw_read16(mgr->regmap + GT_STATUS) & GT_STATUS_BYTES;
    if (!(hw_read16(mgr->regmap + GT_ANSWER_CAUSE) & GT_ANSWER_READY))
        return SWITCH_NO_ANSWER;
    // Both halves arrive with their bytes swapped: 0xAB11 and 0x5083 are joined to 0x835011AB.
    mgr->data_read = uint32_t(swap_bytes(hw_read16(mgr->regmap + GT_ANSWER_LOW))) |
                     uint32_t(swap_bytes(hw_read16(mgr->regmap + GT_ANSWER_HIGH))) << 16;
    // Cause and acknowledge are cleared only after the data has been taken out.
    hw_write16(mgr->regmap + GT_ANSWER_CAUSE, 0);
    uint16_t ack = hw_read16(mgr->regmap + GT_ANSWER_ACK);
    hw_write16(mgr->regmap + GT_ANSWER_ACK, uint16_t(ack & ~GT_ACK_BIT));
    return SWITCH_OK;
}
