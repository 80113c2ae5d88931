// Memory read and write commands, the guard on writes, and the bit helpers.
#include "switchtest/Monitor.h"
#include "switchtest/BoardLayout.h"
#include "switchtest/Console.h"
#include "switchtest/Hardware.h"

namespace {

constexpr uint32_t ROW_BYTES = 16;

struct Range {
    uint32_t base;
    uint32_t limit; // first address after the range
};

// What a write must never touch: the PROM's service word, the monitor's own
// image and its variables. The processor's other internal registers stay open.
const Range protected_ranges[] = {
    {PBOOT_JUMPADDR, PBOOT_JUMPADDR + 4},
    {MONITOR_IMAGE_BASE, MONITOR_IMAGE_LIMIT},
    {MONITOR_VARS_BASE, MONITOR_VARS_LIMIT},
};

// Size 3 in a command stands for a 32-bit item; 1 and 2 are already byte counts.
uint32_t item_bytes(int size) { return size == 3 ? 4 : uint32_t(size); }

uint32_t read_item(uint32_t addr, uint32_t bytes)
{
    if (bytes == 1)
        return hw_read8(addr);
    if (bytes == 2)
        return hw_read16(addr);
    return hw_read32(addr);
}

void write_item(uint32_t addr, uint32_t bytes, uint32_t value)
{
    if (bytes == 1)
        hw_write8(addr, uint8_t(value));
    else if (bytes == 2)
        hw_write16(addr, uint16_t(value));
    else
        hw_write32(addr, value);
}

const char* item_format(uint32_t bytes)
{
    if (bytes == 1)
        return "%02x ";
    return bytes == 2 ? "%04x " : "%08lx ";
}

// Each byte takes two columns and each item one more, which matches the width of item_format: a
// 4-byte item takes 9 columns in both.
void dump_header(uint32_t bytes)
{
    pb_printf("           ");
    for (uint32_t k = 0; k < ROW_BYTES; k++) {
        pb_printf("%1x ", k);
        if (k % bytes == bytes - 1)
            pb_printf(" ");
    }
}

void dump_row(uint32_t row, uint32_t bytes)
{
    uint8_t text[ROW_BYTES];
    pb_printf("\n\r%08lx: ", row);
    for (uint32_t k = 0; k < ROW_BYTES; k += bytes) {
        uint32_t value = read_item(row + k, bytes);
        pb_printf(item_format(bytes), value);
        // The text column is cut from the value already read, highest byte first, so no second
        // read is needed: 0x41424344 gives ABCD.
        for (uint32_t b = 0; b < bytes; b++)
            text[k + b] = uint8_t(value >> (8 * (bytes - 1 - b)));
    }
    pb_printf("  ");
    for (uint8_t c : text)
        pb_putc(c >= 0x21 && c <= 0x7E ? c : '.');
}

void dump(uint32_t addr, uint32_t length, uint32_t bytes)
{
    dump_header(bytes);
    // Rows stop at the top of the address space rather than wrap to 0.
    uint64_t end = uint64_t(addr) + length;
    // Rows are whole: a length of 1 prints 16 bytes, and a length of 0 prints just the header. The
    // 64-bit row can pass 0xFFFFFFFF, which ends the loop.
    for (uint64_t row = addr; row < end && row <= 0xFFFFFFFFu; row += ROW_BYTES)
        dump_row(uint32_t(row), bytes);
    pb_printf("\n\r");
    pb_printf("\n\r");
}

} // namespace

int write_allowed(uint32_t addr, uint32_t length)
{
    // An empty range touches nothing; handling it here also keeps the subtraction below from
    // wrapping at address 0.
    if (length == 0)
        return 1;
    uint64_t last = uint64_t(addr) + length - 1;
    if (last > 0xFFFFFFFFu)
        return 0;
    // Here last is inclusive and limit exclusive: a write may start exactly at limit, but one
    // whose last byte is at base is refused.
    for (const Range& r : protected_ranges)
        if (addr < r.limit && last >= r.base)
            return 0;
    return 1;
}

void memory_read(int size)
{
    uint32_t addr;
    uint32_t length;
    uint32_t bytes = item_bytes(size);
    if (!string2hex(&addr)) {
        pb_printf("Address input error\n\r");
        return;
    }
    // Length is in bytes. If it is missing or unreadable, one item is shown instead of a dump.
    if (string2hex(&length)) {
        dump(addr, length, bytes);
        return;
    }
    uint32_t value = read_item(addr, bytes);
    if (bytes == 1)
        pb_printf("%08lx:  hex %02x  bin %08b", addr, value, value);
    else if (bytes == 2)
        pb_printf("%08lx:  hex %04x", addr, value);
    else
        pb_printf("%08lx:  hex %08lx", addr, value);
    pb_printf("\n\r");
}

void memory_write(int size)
{
    uint32_t addr;
    uint32_t data;
    uint32_t count = 1;
    uint32_t bytes = item_bytes(size);
    if (!string2hex(&addr)) {
        pb_printf("Address input error\n\r");
        return;
    }
    if (!string2hex(&data)) {
        pb_printf("data input error\n\r");
        return;
    }
    // A failed parse can leave part of a number in count, so the default is set again.
    if (!string2hex(&count))
        count = 1;
    if (count == 0)
        return;
    // The division comes first because count * bytes could wrap: 0x40000000 items of 4 bytes would
    // give 0, which write_allowed accepts. The whole block is checked before the first write, so a
    // refused command writes nothing.
    if (count > 0xFFFFFFFFu / bytes || !write_allowed(addr, count * bytes)) {
        pb_printf("Address protected, nothing written\n\r");
        return;
    }
    for (uint32_t n = 0; n < count; n++)
        write_item(addr + n * bytes, bytes, data);
}

// Bit 0 is the lowest bit, and pos is taken modulo 16, so 17 means bit 1.
uint32_t read_bit_WORD(uint32_t addr, uint32_t pos) { return (hw_read16(addr) >> (pos & 15)) & 1; }

void write_bit_WORD(uint32_t addr, uint32_t pos, uint32_t value)
{
    uint16_t bit = uint16_t(1u << (pos & 15));
    uint16_t word = hw_read16(addr);
    hw_write16(addr, value ? uint16_t(word | bit) : uint16_t(word & ~bit));
}

uint32_t read_bit_BYTE(uint32_t addr, uint32_t pos) { return (hw_read8(addr) >> (pos & 7)) & 1; }

void write_bit_BYTE(uint32_t addr, uint32_t pos, uint32_t value)
{
    uint8_t bit = uint8_t(1u << (pos & 7));
    uint8_t byte = hw_read8(addr);
    hw_write8(addr, value ? uint8_t(byte | bit) : uint8_t(byte & ~bit));
}
