// The CPM's I2C controller as the temperature tests drive it: one transmit
// and one receive descriptor in the dual-port RAM, started by a CPM command.
#include "switchtest/I2c.h"
#include "switchtest/BoardLayout.h"
#include "switchtest/Hardware.h"
#include "switchtest/HwTests.h"

namespace {

constexpr uint32_t I2C_PINS = 0x30;
constexpr uint16_t CPCR_INIT_RX_TX_I2C = 0x0011;
constexpr uint8_t I2COM_START_MASTER = 0x81;
constexpr uint16_t RX_EMPTY_WRAP = 0xA000;
constexpr uint16_t TX_READY_WRAP_LAST_START = 0xAC00;
constexpr uint32_t TRANSFER_PASSES = 2500;
// How often the command flag is polled before the CPM counts as stuck.
constexpr uint32_t CPCR_POLLS = 10000;
constexpr uint32_t RX_BUFFER = RTXBUF;
constexpr uint32_t TX_BUFFER = RTXBUF + I2C_BUFFER_SIZE;

uint32_t immr() { return GetIMMR() & 0xFFFF0000; }
uint32_t pram(uint32_t field) { return immr() + I2C_PRAM_OFFSET + field; }
uint32_t rxbd(uint32_t field) { return immr() + RXBD_OFFSET + field; }
uint32_t txbd(uint32_t field) { return immr() + TXBD_OFFSET + field; }

bool cpm_ready()
{
    for (uint32_t n = 0; n < CPCR_POLLS; n++)
        if (!(hw_read16(immr() + CPCR_OFFSET) & CPCR_FLG))
            return true;
    return false;
}

// One transfer of `length` bytes, the first `placed` of them from `bytes`;
// returns 0 when it could not run.
int transfer(const uint8_t* bytes, uint16_t placed, uint16_t length)
{
    hw_write16(rxbd(BD_CSTATUS), RX_EMPTY_WRAP);
    hw_write16(txbd(BD_LENGTH), length);
    hw_write32(txbd(BD_ADDR), TX_BUFFER);
    for (uint16_t k = 0; k < placed; k++)
        hw_write8(TX_BUFFER + k, bytes[k]);
    hw_write16(txbd(BD_CSTATUS), TX_READY_WRAP_LAST_START);
    return I2CStart();
}

} // namespace

uint32_t GetIMMR() { return hw_read_immr(); }

void i2c_setup()
{
    uint32_t base = immr();
    hw_write16(base + PBODR_OFFSET, uint16_t(hw_read16(base + PBODR_OFFSET) | I2C_PINS));
    hw_write32(base + PBPAR_OFFSET, hw_read32(base + PBPAR_OFFSET) | I2C_PINS);
    hw_write32(base + PBDIR_OFFSET, hw_read32(base + PBDIR_OFFSET) | I2C_PINS);
    hw_write8(pram(I2C_RFCR), 0x10);
    hw_write8(pram(I2C_TFCR), 0x10);
    hw_write16(pram(I2C_MRBLR), 256);
    hw_write8(base + I2MOD_OFFSET, 0);
    hw_write8(base + I2ADD_OFFSET, 0x80);
    hw_write8(base + I2BRG_OFFSET, 0x20);
    hw_write8(base + I2CER_OFFSET, 0x17);
    hw_write8(base + I2CMR_OFFSET, 0x17);
    hw_write8(base + I2MOD_OFFSET, 1);
    hw_write16(pram(I2C_RBASE), uint16_t(RXBD_OFFSET));
    hw_write16(pram(I2C_TBASE), uint16_t(TXBD_OFFSET));
    hw_write16(rxbd(BD_LENGTH), 0);
    hw_write32(rxbd(BD_ADDR), RX_BUFFER);
}

int I2CStart()
{
    if (!cpm_ready())
        return 0;
    hw_write16(immr() + CPCR_OFFSET, CPCR_INIT_RX_TX_I2C);
    hw_write8(immr() + I2COM_OFFSET, I2COM_START_MASTER);
    bool done = cpm_ready();
    hw_delay_loop(TRANSFER_PASSES);
    return done ? 1 : 0;
}

void sensor_set_pointer(uint8_t sensor, uint8_t reg)
{
    const uint8_t bytes[] = {sensor, reg};
    transfer(bytes, sizeof bytes, sizeof bytes);
}

void sensor_write(uint8_t sensor, uint8_t reg, uint8_t value)
{
    const uint8_t bytes[] = {sensor, reg, value, 0};
    transfer(bytes, sizeof bytes, sizeof bytes);
}

int sensor_read(uint8_t sensor, uint8_t reg, uint8_t* value)
{
    sensor_set_pointer(sensor, reg);
    // A sensor that does not answer must not leave the last byte read.
    hw_write8(RX_BUFFER, 0);
    const uint8_t address = uint8_t(sensor + 1);
    const uint16_t read_length = 3; // the controller clocks in two bytes
    int ran = transfer(&address, 1, read_length);
    *value = hw_read8(RX_BUFFER);
    return ran && !(hw_read16(rxbd(BD_CSTATUS)) & BD_EMPTY_READY);
}
