// The switch-chip tests: device types, the interrupt-mask bus test, the PHY
// identifiers, the register dumps, and the GT48330's own G.Link test.
#include "switchtest/BoardLayout.h"
#include "switchtest/Console.h"
#include "switchtest/Hardware.h"
#include "switchtest/HwTests.h"
#include "switchtest/Monitor.h"
#include "switchtest/Switch.h"

namespace {

// limt is the first address past the range, so {0x1500, 0x1504} is a single register.
struct register_range {
    uint32_t addr;
    uint32_t limt;
};

// The order of the ranges decides which name is printed for which register. A change here needs
// the same change in sz48360Regs; the assertion below checks the number of names, not their order.
constexpr register_range gt48360_regs[] = {
    {0x1500, 0x1504}, {0x1580, 0x1584}, {0x1600, 0x1634}, {0x1700, 0x174C}, {0x1750, 0x1754}, {0x1758, 0x176C},
    {0x18, 0x1C},     {0x20, 0x24},     {0x28, 0x2C},     {0x0, 0x4},       {0x10, 0x14},
};

// Used for devices 1 to 4 and paired in the same way with sz48350Regs.
constexpr register_range gt48350_regs[] = {
    {0x1500, 0x1504}, {0x1580, 0x1584}, {0x1600, 0x1634}, {0x1638, 0x163C}, {0x1700, 0x174C},
    {0x1750, 0x1768}, {0x0, 0x8},       {0x10, 0x28},     {0x200, 0x208},   {0x210, 0x228},
    {0x400, 0x408},   {0x410, 0x428},   {0x600, 0x608},   {0x610, 0x628},
};

// One name per register in dump order, without addresses of its own. "BUG" stands behind the last
// register, so it is printed only if the dump runs past the ranges.
const char* const sz48360Regs[] = {
    "Global Control",
    "Status",
    "Device Type",
    "DMA_0_1_Select",
    "DMA_2_3_select",
    "Target Device Port PCI",
    "Target Device Port 0",
    "Target Device Port 1",
    "Target Device Port 2",
    "Target Device Port 3",
    "Target Device Port 4",
    "Target Device Port 5",
    "Target Device Port 6",
    "Target Device Port 7",
    "Device Number",
    "VLAN Ethertype",
    "Aging",
    "LED Override",
    "CPU and Sniffer Numbers",
    "Interrupt Cause",
    "Interrupt Mask",
    "Address Query Reply",
    "LW_Write_DRAM_High_Address",
    "Rx Buf Threshold",
    "G.Link Buf Threshold",
    "G.Link Frames Sent",
    "GLink Frame Receive",
    "Source Address Low",
    "Source Address High",
    "MII Serial Parameters",
    "SMI Register",
    "PHY Address Register",
    "Reserved",
    "HOL Blocking",
    "Ingress Filter",
    "Gigabit serial Parameters",
    "GT-48360 Parameters",
    "CPU Parameters",
    "EEPROM High Address",
    "G.Link Buffer Threshold Extend",
    "Type of Service Priority Register0",
    "Type of Service Priority Register1",
    "VPT",
    "Port Control",
    "Port Control Extended",
    "BUG",
};

// Padded with blanks to 23 characters up to the first Type of Service register.
const char* const sz48350Regs[] = {
    "Global Control         ",
    "Status                 ",
    "Device Type            ",
    "DMA_0_1_Select         ",
    "DMA_2_3_select         ",
    "Target Device Port PCI ",
    "Target Device Port 0   ",
    "Target Device Port 1   ",
    "Target Device Port 2   ",
    "Target Device Port 3   ",
    "Target Device Port 4   ",
    "Target Device Port 5   ",
    "Target Device Port 6   ",
    "Target Device Port 7   ",
    "Device Number          ",
    "Rx Buffer Status       ",
    "VLAN                   ",
    "Aging                  ",
    "LEDS Override          ",
    "CPU and Sniffer Numbers",
    "Interrupt Cause        ",
    "Interrupt Mask         ",
    "Address Query Reply    ",
    "LW_Write_DRAM_High_Address",
    "Rx Buf Threshold       ",
    "G.Link Buf Threshold   ",
    "G.Link Frames Sent     ",
    "GLink Frame Receive    ",
    "Source Address Low     ",
    "Source Address High    ",
    "Serial Parameters      ",
    "SMI Register           ",
    "PHY Address 1 Register ",
    "PHY Address 2 Register ",
    "HOL Blocking           ",
    "Ingress Filter         ",
    "FIFO Parameters        ",
    "HOL Low Priority       ",
    "CPU Parameters         ",
    "EEPROM High Address    ",
    "CPU Parameters Extended",
    "Port Control 0         ",
    "Port Control 1         ",
    "Port Control Extended 0",
    "Port Control Extended 1",
    "Type of Service Register 0, Port 0",
    "Type of Service Register 0, Port 1",
    "Type of Service Register 1, Port 0",
    "Type of Service Register 1, Port 1",
    "Port Control 2",
    "Port Control 3",
    "Port Control Extended 2",
    "Port Control Extended 3",
    "Type of Service Register 0, Port 2",
    "Type of Service Register 0, Port 3",
    "Type of Service Register 1, Port 2",
    "Type of Service Register 1, Port 3",
    "Port Control 4",
    "Port Control 5",
    "Port Control Extended 4",
    "Port Control Extended 5",
    "Type of Service Register 0, Port 4",
    "Type of Service Register 0, Port 5",
    "Type of Service Register 1, Port 4",
    "Type of Service Register 1, Port 5",
    "Port Control 6",
    "Port Control 7",
    "Port Control Extended 6",
    "Port Control Extended 7",
    "Type of Service Register 0, Port 6",
    "Type of Service Register 0, Port 7",
    "Type of Service Register 1, Port 6",
    "Type of Service Register 1, Port 7",
    "BUG",
};

// Registers are four bytes apart, so 0x1750 to 0x1768 counts as 6. Being constexpr, it lets a list
// of the wrong length stop the build.
template <size_t N> constexpr uint32_t register_count(const register_range (&ranges)[N])
{
    uint32_t n = 0;
    for (const register_range& r : ranges)
        n += (r.limt - r.addr) / 4;
    return n;
}

// Each list names every register of its ranges and ends with "BUG".
static_assert(register_count(gt48360_regs) == 45 && sizeof sz48360Regs / sizeof sz48360Regs[0] == 46, "GT48360");
static_assert(register_count(gt48350_regs) == 73 && sizeof sz48350Regs / sizeof sz48350Regs[0] == 74, "GT48350");

constexpr uint32_t DEVICE_TYPE = 0x1600;
constexpr uint32_t SWITCH_SETUP = 0x170C;
constexpr uint32_t SWITCH_SETUP_VALUE = 0x1B600500;
constexpr uint32_t INTERRUPT_MASK = 0x1714;
// Used both ways: check_phy writes a command here and reads the PHY's answer from the same
// register.
constexpr uint32_t SMI = 0x173C;
constexpr uint32_t SMI_PASSES = 100000;
constexpr uint32_t GT48360_TYPE = 0x836011AB;
constexpr uint32_t GT48350_TYPE = 0x835011AB;
constexpr uint32_t GLINK_ID = GT48330_BASE + GT_ID;
// The bus patterns go to the interrupt mask, the register that init_gt48330 also sets up, so its
// former content is lost in the test.
constexpr uint32_t GLINK_REG = GT48330_BASE + GT_IRQ_MASK;
constexpr uint32_t VMQ_CAUSE_REG = VMQ_REGS + VMQ_CAUSE;

// Records a/e/r and the device as the detail; both texts carry the device.
void fail(ERR_MSG* msg, uint8_t code, uint32_t adr, uint32_t exp, uint32_t rec, uint32_t device,
          const char* record_text, const char* console_text)
{
    record_aer(msg, code, adr, exp, rec);
    record_detail(msg, device);
    // The device is the argument for the %2x in the texts; texts without a conversion leave it
    // unused.
    report_failure(msg, record_text, console_text, device);
}

// Writes the setup register, then reads the type through the relay. Device 0 must be a GT48360 and
// the others a GT48350.
void test_device_type(ERR_MSG* msg, uint32_t d)
{
    // Goes into the error record only; the access itself uses the relay. The offset is twice the
    // register address plus 2: 2 * 0x1600 + 2 = 0x2C02.
    uint32_t adr = g_pCtx->regmap + 0x2C02;
    write_device(SWITCH_SETUP, SWITCH_SETUP_VALUE, d);
    uint32_t value = 0;
    uint32_t result = read_register(g_pCtx, DEVICE_TYPE, d, &value);
    // With no reading to show, the received field carries the relay's result code instead.
    if (result != SWITCH_OK)
        fail(msg, 1, adr, 0, result, d, "Unable to read from DEVICE_TYPE register dev: %2x ",
             "\nUnable to read from DEVICE_TYPE dev: %2x!\n ");
    else if (d == 0 && value != GT48360_TYPE)
        fail(msg, 2, adr, GT48360_TYPE, value, 0, " Fails when reading from DEVICE_TYPE register dev: 0 (DD24)!",
             "\nFails when reading from DEVICE_TYPE dev: 0 (DD24)!\n");
    else if (d != 0 && value != GT48350_TYPE)
        fail(msg, 3, adr, GT48350_TYPE, value, d, " Fails when reading from DEVICE_TYPE register dev: %2x!",
             "\nFails when reading from DEVICE_TYPE dev: %2x ");
}

// One round of bus_test: the pattern for the devices, and separate codes and texts for a register
// that cannot be read and for one that reads back wrong.
struct BusPass {
    uint32_t pattern;
    uint8_t unreadable_code;
    const char* unreadable_record;
    uint8_t wrong_code;
    const char* wrong_record;
    const char* wrong_console;
};

const char* const UNREADABLE_CONSOLE = "\nUnable to read from INTERRUPT_MASK dev: %2x!\n";
const char* const UNREADABLE = "Unable to read from INTERRUPT_MASK dev: %2x!";
const char* const WRONG_READING = " Fails when reading from INTERRUPT_MASK dev: %2x !";
const char* const WRONG_READING_CONSOLE = "\nFails when reading from INTERRUPT_MASK dev: %2x !\n";

// Odd codes mean no reading and even ones a wrong value, so code 6 is a wrong value with
// 0xAAAAAAAA. The last two patterns are complements with neighbouring bits opposite, which shows
// up bits that are tied together.
const BusPass bus_passes[] = {
    {0, 1, "Unable to read from INTERRUPT_MASK register dev: %2x!", 2,
     " Fails when read from INTERRUPT_MASK register dev: %2x !", WRONG_READING_CONSOLE},
    {0xFFFFFFFF, 3, UNREADABLE, 4, " Fails when read from INTERRUPT_MASK dev: %2x !",
     "\nFails when read from INTERRUPT_MASK dev: %2x !\n"},
    {0xAAAAAAAA, 5, UNREADABLE, 6, WRONG_READING, WRONG_READING_CONSOLE},
    {0x55555555, 7, UNREADABLE, 8, WRONG_READING, WRONG_READING_CONSOLE},
};

// One PHY identifier read. Only the reading is masked with compared_bits, so expected must have
// zeros wherever the mask does.
struct PhyCheck {
    uint32_t command;
    uint16_t expected;
    uint16_t compared_bits;
    uint8_t code;
    const char* record_text;
    const char* console_text;
};

// The mask 0xFFF0 of the second entry leaves out the low four bits, the revision in a standard PHY
// identifier, so 0x6051 passes as well as 0x6050.
const PhyCheck bcm5401[] = {
    {0x04410000, 0x0020, 0xFFFF, 1, " Fails when read from BCM5401(DD22) ID register 1",
     "\nFails when read from BCM5401(DD22) ID register 1"},
    {0x04610000, 0x6050, 0xFFF0, 2, " Fails when read from BCM5401(DD22) ID register 2",
     "\nFails when read from BCM5401(DD22) ID register"},
};

const PhyCheck lxt9784[] = {
    {0x04480000, 0x02A8, 0xFFFF, 3, " Fails when read from LXT9784 ID register, PHY 1: %02x",
     "\nFails when read from LXT9784 ID register, PHY : %02x"},
    {0x04680000, 0x0250, 0xFFFF, 4, " Fails when read from LXT9784 ID register 2, PHY : %02x",
     "\nFails when read from LXT9784 ID register, PHY : %02x"},
};

// The identifier is fetched in two stages: the command goes to the SMI register, and after a delay
// the same register is read for the answer.
void check_phy(ERR_MSG* msg, uint32_t d, const PhyCheck& c)
{
    write_device(SMI, c.command, d);
    // The PHY needs time to answer the command; reading at once could return the register before
    // the result is in.
    hw_delay_loop(SMI_PASSES);
    uint32_t ignored;
    // The result code is not needed: a failed read leaves data_read at 0, and since no expected
    // identifier is 0, it is reported as a mismatch with 0 received.
    read_register(g_pCtx, SMI, d, &ignored);
    uint32_t value = g_pCtx->data_read & 0xFFFF;
    if ((value & c.compared_bits) != c.expected)
        fail(msg, c.code, g_pCtx->regmap + 0x2E7A, c.expected, value, d, c.record_text, c.console_text);
}

// Announces the step and also pulses the trigger, unlike switch_step, which only announces.
void glink_step(uint32_t k)
{
    send_index_num(k);
    trig_pulse(k);
}

// Writes a byte pattern to the G.Link register and reads it back.
void glink_pattern(ERR_MSG* msg, uint8_t pattern, uint8_t code, const char* record_text, const char* console_text,
                   uint32_t bit)
{
    // Write and read-back are single byte accesses directly on the GT48330, without the relay, so
    // a failure here concerns that chip and its bus.
    hw_write8(GLINK_REG, pattern);
    uint8_t value = hw_read8(GLINK_REG);
    if (value == pattern)
        return;
    record_aer(msg, code, GLINK_REG, pattern, value);
    // The bit number fills the %d of the walking-bit texts; the plain pattern tests pass 0 and
    // have no use for it.
    report_failure(msg, record_text, console_text, bit);
}

void switch_step(uint32_t k) { send_index_num(k); }

} // namespace

// Needs install_device to have run, since the number of devices and the register base come from
// g_pCtx. A failing device is reported and the next one is still tested.
void test_switches(ERR_MSG* msg)
{
    for (uint32_t d = 0; d < g_pCtx->num_switches; d++)
        test_device_type(msg, d);
}

// Writes one pattern to all devices before reading the first one back, so a value must also
// survive the traffic to the other devices.
void bus_test(ERR_MSG* msg)
{
    // For the error record, by the same rule as in test_device_type: 2 * 0x1714 + 2 = 0x2E2A.
    uint32_t adr = g_pCtx->regmap + 0x2E2A;
    for (const BusPass& p : bus_passes) {
        for (uint32_t d = 0; d < g_pCtx->num_switches; d++)
            write_device(INTERRUPT_MASK, p.pattern, d);
        for (uint32_t d = 0; d < g_pCtx->num_switches; d++) {
            uint32_t value = 0;
            uint32_t result = read_register(g_pCtx, INTERRUPT_MASK, d, &value);
            if (result != SWITCH_OK)
                fail(msg, p.unreadable_code, adr, 0, result, d, p.unreadable_record, UNREADABLE_CONSOLE);
            else if (value != p.pattern)
                fail(msg, p.wrong_code, adr, p.pattern, value, d, p.wrong_record, p.wrong_console);
        }
    }
    // Leaves the masks at 0; without this they would keep 0x55555555 from the last pass.
    for (uint32_t d = 0; d < g_pCtx->num_switches; d++)
        write_device(INTERRUPT_MASK, 0, d);
}

void phy_test(ERR_MSG* msg)
{
    // Device 0 is checked against the BCM5401 entries and the others against the LXT9784 ones.
    // Both tables must have the same length, because the conditional yields an array for the range
    // loop only when the two types are equal.
    for (uint32_t d = 0; d < g_pCtx->num_switches; d++)
        for (const PhyCheck& c : d == 0 ? bcm5401 : lxt9784)
            check_phy(msg, d, c);
}

// Sends one record per register with its name and value. Needs a manager installed beforehand, as
// Switch_dump_register does.
void dump_registers(ERR_MSG* msg, uint32_t switchno)
{
    // A bad number ends here with an error record, before it can choose a table; with five devices
    // the text names 0 to 4.
    if (switchno >= g_pCtx->num_switches) {
        msg->error_code = 1;
        error_printf(msg, "\nERROR: Switch %d not defined. [0..%d] are valid\n", switchno,
                     g_pCtx->num_switches - 1);
        send_error(msg);
        return;
    }
    const register_range* ranges = switchno == 0 ? gt48360_regs : gt48350_regs;
    size_t range_count = switchno == 0 ? sizeof gt48360_regs / sizeof gt48360_regs[0]
                                       : sizeof gt48350_regs / sizeof gt48350_regs[0];
    const char* const* names = switchno == 0 ? sz48360Regs : sz48350Regs;
    // names moves on once per register, also after a failed read, so the later names stay with
    // their addresses.
    for (size_t r = 0; r < range_count; r++)
        for (uint32_t addr = ranges[r].addr; addr < ranges[r].limt; addr += 4) {
            uint32_t value;
            // A register that cannot be read is shown as FFFFFFFF, so that value in a dump may
            // also mean that no answer came.
            if (read_register(g_pCtx, addr, switchno, &value) != SWITCH_OK)
                value = 0xFFFFFFFF;
            error_printf(msg, "%s:  %08x", *names++, value);
            // Sending after each line clears the record, so the next register starts with an empty
            // one.
            send_error(msg);
        }
}

// Runs the device type, bus and PHY tests on one installed manager, in that order. Failures are
// reported inside each part and do not keep the following parts from running.
void Switch_Test(ERR_MSG* msg)
{
    swmgr mgr;
    switch_step(1);
    install_device(msg, &mgr);
    switch_step(2);
    test_switches(msg);
    switch_step(3);
    bus_test(msg);
    switch_step(4);
    phy_test(msg);
    // The manager lives on this function's stack, so the global pointer must not outlast it.
    // Anything that uses the relay later has to install its own.
    g_pCtx = nullptr;
}

// Installs a manager of its own for the one dump and drops it afterwards, so it can be called
// without any preparation.
void Switch_dump_register(ERR_MSG* msg, uint32_t switchnr)
{
    swmgr mgr;
    switch_step(1);
    install_device(msg, &mgr);
    dump_registers(msg, switchnr);
    g_pCtx = nullptr;
}

// A table test is called with the record alone, so the device number has to be fixed in a
// function; the four below do the same for devices 1 to 4.
void Switch_dump_register_dev_0(ERR_MSG* msg)
{
    switch_step(1);
    Switch_dump_register(msg, 0);
}

void Switch_dump_register_dev_1(ERR_MSG* msg)
{
    switch_step(1);
    Switch_dump_register(msg, 1);
}

void Switch_dump_register_dev_2(ERR_MSG* msg)
{
    switch_step(1);
    Switch_dump_register(msg, 2);
}

void Switch_dump_register_dev_3(ERR_MSG* msg)
{
    switch_step(1);
    Switch_dump_register(msg, 3);
}

void Switch_dump_register_dev_4(ERR_MSG* msg)
{
    switch_step(1);
    Switch_dump_register(msg, 4);
}


// Tests the GT48330 by direct access and needs no switch manager. The error codes start again at 1
// in each step, so a code has meaning only together with the announced index and the recorded
// address.
void GLink_Test(ERR_MSG* msg)
{
    glink_step(1);
    uint8_t id = hw_read8(GLINK_ID);
    // A wrong identifier is reported, but the pattern steps still run and show whether the bus
    // itself is at fault.
    if (id != 0x16) {
        record_aer(msg, 1, GLINK_ID, 0x16, id);
        report_failure(msg, "Error when read from GT48330 (DD17).\n", "\nError when read from GT48330 (DD17).\n");
    }

    glink_step(2);
    const char* const stuck = "Stuck-at fault at data or address bus on GT48330 (DD17)!\n";
    const char* const stuck_console = "\nStuck-at fault at data or address bus on GT48330 (DD17)!\n";
    // 0x00 and 0xFF find bits stuck at one or at zero; 0xAA and 0x55 give neighbouring bits
    // opposite values.
    glink_pattern(msg, 0x00, 1, "Stuck-at fault at data or address buson GT48330 (DD17)!\n", stuck_console, 0);
    glink_pattern(msg, 0xFF, 2, stuck, "\nStuck-at fault at data or address bus on GT48330 (D17)!\n", 0);
    glink_pattern(msg, 0xAA, 3, stuck, stuck_console, 0);
    glink_pattern(msg, 0x55, 4, stuck, stuck_console, 0);
    // Takes the last pattern, 0x55, out of the interrupt mask before the walking bits begin.
    hw_write8(GLINK_REG, 0);

    glink_step(3);
    // One bit set at a time: b = 3 writes 0x08. The text names the bit being driven, not the one
    // that read back wrong.
    for (uint32_t b = 0; b < 8; b++)
        glink_pattern(msg, uint8_t(1u << b), 1, "Data bus error on GT48330 (DD17) at bit %d (walking '1')!\n",
                      "\nData bus error on GT48330 (DD17) at bit %d (walking '1')!\n", b);
    // The inverse, one bit clear at a time: b = 3 writes 0xF7. The cast drops the upper bits that
    // ~ sets in the int.
    for (uint32_t b = 0; b < 8; b++)
        glink_pattern(msg, uint8_t(~(1u << b)), 2, "Data bus error on GT48330 (DD17) at bit %d (walking '0')!\n",
                      "\nData bus error on GT48330 (DD17) at bit %d (walking '0')!\n", b);

    glink_step(4);
    // Ones are written to the whole cause register first; whatever still reads as set afterwards
    // is reported, with 0 as the expected value.
    hw_write32(VMQ_CAUSE_REG, 0xFFFFFFFF);
    uint32_t cause = hw_read32(VMQ_CAUSE_REG);
    if (cause != 0) {
        record_aer(msg, 1, VMQ_CAUSE_REG, 0, cause);
        report_failure(msg, "There is interrupts in vmq!(D32)\n", "\nThere is interrupts in vmq!\n");
    }
}
