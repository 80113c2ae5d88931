// Console character, string and number output, the format grammar shared by
// pb_printf and error_printf, and the baud-rate switch.
#include "switchtest/Console.h"
#include <stdarg.h>
#include "switchtest/Hardware.h"
#include "switchtest/Services.h"

namespace {

const char hex[17] = "0123456789ABCDEF";

// Longest fields the number buffers hold (20 and 40 bytes with room to spare).
constexpr uint32_t max_number_field = 18;
constexpr uint32_t max_binary_field = 38;
// Counting passes that let the baud-rate message leave the line at the old rate.
constexpr uint32_t baud_drain_passes = 0xFFFFF;

// Where formatted characters go: the console, or the text of a result record.
struct Sink {
    void (*put)(char c, ERR_MSG* msg);
    ERR_MSG* msg;
    void operator()(char c) const { put(c, msg); }
};

// One position serves every record sink. error_printf sets it back to 0, while the pebist_put
// functions leave it alone, so their output follows on from the last text.
int rak; // next free position of the record text being written

void console_put(char c, ERR_MSG*) { pb_putc(uint8_t(c)); }

void record_put(char c, ERR_MSG* msg)
{
    // Characters past the end of the text field are dropped, and rak then stays at
    // err_msg_text_size.
    if (rak < int(err_msg_text_size))
        msg->misc[rak++] = c;
}

// Here width counts the spaces put before the character, not the total field: width 3 gives three
// spaces and then the character.
void sink_chr(const Sink& out, uint32_t width, uint32_t value)
{
    for (uint32_t n = 0; n < width; n++)
        out(' ');
    out(char(value & 0xFF));
}

void sink_str(const Sink& out, const char* s)
{
    while (s && *s)
        out(*s++);
}

void sink_number(const Sink& out, uint32_t width, char pad, uint32_t value, uint32_t base, uint32_t max_field)
{
    char buf[40];
    uint32_t n = 0;
    // Digits come out lowest first and are sent in reverse: 0x2A in base 16 stores A, then 2, and
    // prints 2A. Testing at the end of the loop makes 0 print one digit.
    do {
        buf[n++] = hex[value % base];
        value /= base;
    } while (value != 0);
    // The cap limits padding alone; a number with more digits than width is printed in full.
    if (width > max_field)
        width = max_field;
    for (uint32_t fill = n; fill < width; fill++)
        out(pad);
    while (n > 0)
        out(buf[--n]);
}

void sink_udec(const Sink& out, uint32_t width, char pad, uint32_t value)
{
    // The top bit is cleared before conversion, so 0x80000005 prints as 5, and %d never prints a
    // minus sign.
    sink_number(out, width, pad, value & 0x7FFFFFFF, 10, max_number_field);
}

void sink_hex(const Sink& out, uint32_t width, char pad, uint32_t value)
{
    sink_number(out, width, pad, value, 16, max_number_field);
}

void sink_bin(const Sink& out, uint32_t width, char pad, uint32_t value)
{
    sink_number(out, width, pad, value, 2, max_binary_field);
}

// Reads %, an optional 0, a width, an optional l and one conversion letter. For %08lx and the
// value 0x1F it takes pad 0 and width 8, skips the l and prints 0000001F.
void sink_format(const Sink& out, const char* s, va_list ap)
{
    while (*s) {
        char c = *s++;
        if (c != '%') {
            out(c);
            continue;
        }
        char pad = ' ';
        if (*s == '0') {
            pad = '0';
            s++;
        }
        uint32_t width = 0;
        while (*s >= '0' && *s <= '9') {
            // Width stops growing once it reaches 1000, so it is at most 9999 and a long digit run
            // cannot overflow it; the remaining digits are still skipped.
            if (width < 1000)
                width = width * 10 + uint32_t(*s - '0');
            s++;
        }
        if (*s == 'l')
            s++;
        char conv = *s;
        // A format that ends inside a conversion stops here, before s could step past the
        // terminating zero.
        if (conv == 0)
            break;
        s++;
        switch (conv) {
        case 'd':
        case 'u': sink_udec(out, width, pad, va_arg(ap, uint32_t)); break;
        case 'x': sink_hex(out, width, pad, va_arg(ap, uint32_t)); break;
        case 'b': sink_bin(out, width, pad, va_arg(ap, uint32_t)); break;
        case 'c': sink_chr(out, width, va_arg(ap, uint32_t)); break;
        case 's': sink_str(out, va_arg(ap, const char*)); break;
        // An unknown letter is printed as it is and takes no argument, so %% prints one percent
        // sign.
        default: out(conv); break;
        }
    }
}

const Sink console{console_put, nullptr};
Sink record(ERR_MSG* msg) { return Sink{record_put, msg}; }

} // namespace

void pb_putc(uint32_t txchar) { pboot_putc(txchar); }
uint32_t pb_getc() { return pboot_getc() & 0xFF; }

void put_chr(uint32_t i, uint32_t value) { sink_chr(console, i, value); }
void put_str(const char* s) { sink_str(console, s); }
void put_udec(uint32_t i, char pad_ch, uint32_t value) { sink_udec(console, i, pad_ch, value); }
void put_hex(uint32_t i, char pad_ch, uint32_t value) { sink_hex(console, i, pad_ch, value); }
void put_bin(uint32_t i, char pad_ch, uint32_t value) { sink_bin(console, i, pad_ch, value); }

void pb_printf(const char* s, ...)
{
    va_list ap;
    va_start(ap, s);
    sink_format(console, s, ap);
    va_end(ap);
}

void pebist_put_chr(uint32_t i, uint32_t value, ERR_MSG* msg) { sink_chr(record(msg), i, value); }
void pebist_put_str(const char* s, ERR_MSG* msg) { sink_str(record(msg), s); }
void pebist_put_udec(uint32_t i, char pad_ch, uint32_t value, ERR_MSG* msg) { sink_udec(record(msg), i, pad_ch, value); }
void pebist_put_hex(uint32_t i, char pad_ch, uint32_t value, ERR_MSG* msg) { sink_hex(record(msg), i, pad_ch, value); }
void pebist_put_bin(uint32_t i, char pad_ch, uint32_t value, ERR_MSG* msg) { sink_bin(record(msg), i, pad_ch, value); }

void error_printf(ERR_MSG* msg, const char* s, ...)
{
    rak = 0;
    va_list ap;
    va_start(ap, s);
    sink_format(record(msg), s, ap);
    va_end(ap);
}

int set_baudrate(uint32_t baudrate)
{
    if (baudrate != 9600 && baudrate != 38400 && baudrate != 115200) {
        pb_printf(" Baudrate %u is not available. \r\n", baudrate);
        return 0;
    }
    pb_printf(" Baudrate is set to %u \r\n", baudrate);
    hw_delay_loop(baud_drain_passes);
    pboot_baud(baudrate);
    return 1;
}
