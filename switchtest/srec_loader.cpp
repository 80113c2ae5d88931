// Motorola S-record download from the console into board memory (DL).
#include "switchtest/Monitor.h"
#include "switchtest/Console.h"
#include "switchtest/Hardware.h"

namespace {

constexpr char CTRL_A = 0x01;

// Both counters cover one download: load_cmd zeroes them at the start and prints them after its
// loop.
int out_of_bounds;      // data records refused for their address
int protected_records;  // data records refused for touching a protected area

// A character that is no hex digit counts as 0 and is not reported here.
uint8_t nibble(char c)
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return uint8_t((c | 0x20) - 'a' + 10);
    return 0;
}

// The ones' complement of the low byte of the sum: 0x0123 gives 0xDC.
uint8_t checksum_of(uint32_t sum) { return uint8_t(~sum & 0xFF); }

} // namespace

// Drops everything up to the next S, including line ends and the unread rest of a refused record,
// whose hex digits cannot contain an S. Returns 1 for Ctrl-A.
int skip_to_S()
{
    for (;;) {
        char c = char(pb_getc());
        if (c == CTRL_A)
            return 1;
        if (c == 'S' || c == 's')
            return 0;
    }
}

// Reads two characters, high digit first. Ctrl-A sets the abort flag but the pair is still
// completed, so callers must test the flag themselves.
uint8_t getspair(uint32_t addr, int insert, int print, int* master_abort)
{
    uint8_t byte = 0;
    for (int half = 0; half < 2; half++) {
        char c = char(pb_getc());
        if (c == CTRL_A)
            *master_abort = 1;
        if (print)
            pb_putc(uint8_t(c));
        byte = uint8_t(byte << 4 | nibble(c));
    }
    if (insert && write_allowed(addr, 1))
        hw_write8(addr, byte);
    return byte;
}

// Here length counts the data and the checksum byte, and must be at least 1. For an S1 record with
// count 19, addrsize is 2, length 17 and there are 16 data bytes.
void ReadSrecord(uint32_t addrsize, uint32_t length, uint32_t offset_to_addr, int* master_abort, uint32_t ram_max_size)
{
    // Restores the record's count byte, which the checksum covers along with address and data.
    uint32_t sum = length + addrsize;
    uint32_t addr = 0;
    for (uint32_t k = 0; k < addrsize; k++) {
        uint8_t b = getspair(0, 0, 0, master_abort);
        addr = addr << 8 | b;
        sum += b;
    }
    uint32_t data_bytes = length - 1;
    uint64_t first = uint64_t(addr) + offset_to_addr;
    // Without data the last address is the first one; subtracting 1 would go below it.
    uint64_t last = data_bytes ? first + data_bytes - 1 : first;
    if (last > ram_max_size) { // also catches an address that wraps
        out_of_bounds += 1;
        return;
    }
    // Asked for the whole range before the first write, so a refused record changes nothing in
    // memory.
    if (!write_allowed(uint32_t(first), data_bytes)) {
        protected_records += 1;
        return;
    }
    uint32_t at = uint32_t(first);
    for (uint32_t k = 0; k < data_bytes; k++) {
        uint8_t b = getspair(0, 0, 0, master_abort);
        sum += b;
        // Data is stored as it arrives, before the checksum can be compared; a mismatch ends the
        // load but does not undo these writes.
        hw_write8(at++, b);
    }
    uint8_t received = getspair(0, 0, 0, master_abort);
    if (received != checksum_of(sum)) {
        pb_printf("Error! \n\r");
        pb_printf("checksum = %02x, %02x expected.\n\r", uint32_t(received), uint32_t(checksum_of(sum)));
        pb_printf("length=%u, address=%08lx\n\r", length, data_bytes ? at - 1 : at);
        *master_abort = 1;
    }
}

void load_cmd(uint32_t offset_to_adr, uint32_t ram_max_size)
{
    int master_abort = 0;
    out_of_bounds = 0;
    protected_records = 0;
    pb_printf("Loading SREC file. Abort with <Ctrl>A\n\r");
    for (bool complete = false; !complete;) {
        if (skip_to_S()) {
            pb_printf("\n\rAborted!");
            return;
        }
        char type_char = char(pb_getc());
        if (type_char == 0)
            return;
        if (type_char == CTRL_A)
            master_abort = 1;
        // Characters below '0', Ctrl-A among them, wrap to a large number and end up in the last
        // branch.
        uint32_t type = uint32_t(type_char - '0');
        uint32_t count = getspair(0, 0, 0, &master_abort);
        uint32_t addrsize = 0;
        if (type >= 1 && type <= 3)
            addrsize = type + 1;
        else if (type >= 7 && type <= 9)
            addrsize = 11 - type;
        // The count must cover the address and the checksum; otherwise the length passed on could
        // be 0 and length - 1 would wrap to a huge data size.
        if (addrsize && count < addrsize + 1) {
            pb_printf("Error! \n\rcount = %02x too short for an S%u record.\n\r", count, type);
            master_abort = 1;
        } else if (type == 0 || type == 5) {
            for (uint32_t k = 0; k < count; k++)
                getspair(0, 0, 0, &master_abort);
        } else if (type >= 1 && type <= 3) {
            ReadSrecord(addrsize, count - addrsize, offset_to_adr, &master_abort, ram_max_size);
        } else if (type >= 7 && type <= 9) {
            uint32_t sum = count;
            // Stops one byte early, since the last one is the checksum and must stay out of the
            // sum.
            for (uint32_t k = 0; k + 1 < count; k++)
                sum += getspair(0, 0, 0, &master_abort);
            uint8_t received = getspair(0, 0, 0, &master_abort);
            if (!master_abort) {
                if (received != checksum_of(sum)) {
                    pb_printf("ERROR! ");
                    pb_printf(" checksum = %8x\n", uint32_t(checksum_of(sum)));
                    return;
                }
                pb_printf("S-record load successful\n\r");
                complete = true;
            }
        } else {
            pb_printf("%u S-record encountered\n", type);
        }
        if (master_abort) {
            pb_printf("\n\rAborted!");
            complete = true;
        }
    }
    if (out_of_bounds)
        pb_printf("Addresses out of bounds! %8u Addresses exceeded top of RAM\n\r", uint32_t(out_of_bounds));
    if (protected_records)
        pb_printf("Addresses protected! %8u Records refused\n\r", uint32_t(protected_records));
}
