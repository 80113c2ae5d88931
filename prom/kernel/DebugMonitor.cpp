/*
 * Runs an interactive memory monitor on the console. mutilMenu prompts, takes a line from
 * readLine, handles resume, flush, quit and help itself, and passes other lines to command, which
 * parses hexadecimal arguments and displays or edits memory. A Width record carries the element
 * size, formats and default count, so one set of routines serves bytes, 16-bit and 32-bit words.
 * Input is polled through Console::get_char, and addresses are used as typed apart from alignment,
 * so a read or write reaches whatever is mapped there.
 */
#include "prom/kernel/DebugMonitor.h"
#include "prom/kernel/Console.h"
#include <stdint.h>

unsigned char DebugMonitor::testArea[DebugMonitor::testAreaSize];

namespace {

constexpr char escape = 27;

// The blank text is as wide as one printed value with its space, which keeps the columns of a
// display aligned.
struct Width {
    int bytes;
    const char* blank;        // a position before the start address
    const char* valueFormat;  // one value in a display line
    const char* editFormat;   // one element while editing
    const char* writeFormat;  // the edit-with-value line
    uint32_t defaultLength;
};

const Width byteWidth = {1, "   ", "%02x ", "%08x -- (%02x) ",
                         "Writing byte: addr = %08x, Value = %02x \r\n", 16};
const Width wordWidth = {2, "     ", "%04x ", "%08x -- (%04x) ",
                         "Writing word16: addr = %08x, Value = %04x \r\n", 8};
const Width longWidth = {4, "         ", "%08x ", "%08x -- (%08x) ",
                         "Writing word32: addr = %08x, Value = %08x \r\n", 4};

const Width* widthOf(char c) {
    switch (c) {
    case 'b': case '1': return &byteWidth;
    case 'v': case '2': return &wordWidth;
    case 'w': case '4': return &longWidth;
    default: return nullptr;
    }
}

// The volatile access has exactly the requested size, which matters when the address belongs to a
// device register.
uint32_t load(uintptr_t address, int bytes) {
    switch (bytes) {
    case 1: return *reinterpret_cast<volatile uint8_t*>(address);
    case 2: return *reinterpret_cast<volatile uint16_t*>(address);
    default: return *reinterpret_cast<volatile uint32_t*>(address);
    }
}

void store(uintptr_t address, int bytes, uint32_t value) {
    switch (bytes) {
    case 1: *reinterpret_cast<volatile uint8_t*>(address) = static_cast<uint8_t>(value); break;
    case 2: *reinterpret_cast<volatile uint16_t*>(address) = static_cast<uint16_t>(value); break;
    default: *reinterpret_cast<volatile uint32_t*>(address) = value; break;
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the next hexadecimal number; false when there is none.
bool parseHex(const char*& p, uint32_t* value) {
    while (*p == ' ' || *p == '\t')
        ++p;
    if (hexDigit(*p) < 0)
        return false;
    *value = 0;
    // There is no overflow check: older digits are shifted out, so 123456789 gives 0x23456789. p
    // is left on the first character that is not a digit, ready for the next argument.
    for (; hexDigit(*p) >= 0; ++p)
        *value = (*value << 4) | static_cast<uint32_t>(hexDigit(*p));
    return true;
}

// Reads a line with echo and editing. R, Q and < end it at once as the whole line.
void readLine(char* line) {
    int length = 0;
    for (;;) {
        int c = Console::get_char();
        // A negative value means no character yet, so this loop spins until one arrives.
        if (c < 0)
            continue;
        if (c == '\r' || c == '\n')
            break;
        if (c == 8 || c == 127) {
            if (length > 0) {
                --length;
                Console::printf("\b \b");
            }
            continue;
        }
        Console::printf("%c", c);
        // These keys act at any position and discard what was typed before them, so no command or
        // argument can contain them. Letters are folded to lower case, which is why mutilMenu
        // compares only with r and q.
        if (c == 'R' || c == 'r' || c == 'Q' || c == 'q' || c == '<') {
            line[0] = static_cast<char>(c == '<' ? '<' : (c | 0x20));
            length = 1;
            break;
        }
        // Characters past 127 are echoed but dropped, leaving room for the terminator.
        if (length < DebugMonitor::lineLength)
            line[length++] = static_cast<char>(c);
    }
    line[length] = 0;
    Console::printf("\r\n");
}

void display(const Width& width, uintptr_t address, uint32_t count) {
    address &= ~uintptr_t(width.bytes - 1);
    uintptr_t end = address + uintptr_t(count) * width.bytes;
    // Starts at the 16-byte row holding the address and pads up to it. For 16-bit words at 0x1006
    // with count 8, p starts at 0x1000, three blanks are printed, then values from 0x1006 to
    // 0x1014, with a new row at 0x1010.
    for (uintptr_t p = address & ~uintptr_t(15); p < end; p += width.bytes) {
        if ((p & 15) == 0)
            Console::printf("\r\n%08x -- ", static_cast<unsigned>(p));
        if (p < address)
            Console::printf("%s", width.blank);
        else
            Console::printf(width.valueFormat, load(p, width.bytes));
    }
    Console::printf("\r\n");
}

void editInteractively(const Width& width, uintptr_t address) {
    char line[DebugMonitor::lineLength + 1];
    for (;; address += width.bytes) {
        Console::printf(width.editFormat, static_cast<unsigned>(address), load(address, width.bytes));
        readLine(line);
        const char* p = line;
        uint32_t value;
        // Anything that does not begin with a hexadecimal number ends the edit, including r, q and
        // <, and the element shown keeps its value.
        if (line[0] == 0 || line[0] == escape || !parseHex(p, &value)) {
            Console::printf("..Break\r\n");
            return;
        }
        store(address, width.bytes, value);
    }
}

void command(const char* line) {
    bool isDisplay = line[0] == 'D' || line[0] == 'd';
    bool isEdit = line[0] == 'E' || line[0] == 'e';
    // Empty lines never get here, so line[1] is at worst the terminator; widthOf rejects that,
    // which makes line + 2 valid below.
    const Width* width = widthOf(line[1]);
    if (!(isDisplay || isEdit) || !width)
        return;
    const char* p = line + 2;
    uint32_t address;
    if (!parseHex(p, &address)) {
        Console::printf("Syntax error\r\n");
        return;
    }
    uint32_t argument;
    bool hasArgument = parseHex(p, &argument);
    if (isDisplay) {
        // The length counts elements, not bytes, and is hexadecimal: dw 1000 10 shows 16 long
        // words, or 64 bytes.
        display(*width, address, hasArgument ? argument : width->defaultLength);
    } else if (hasArgument) {
        // Rounds down to the element size, so ew 1003 5 writes to 0x1000.
        uintptr_t aligned = address & ~uint32_t(width->bytes - 1);
        Console::printf(width->writeFormat, static_cast<unsigned>(aligned), argument);
        store(aligned, width->bytes, argument);
    } else {
        editInteractively(*width, address & ~uint32_t(width->bytes - 1));
    }
}

void help() {
    Console::printf("\nKoral Debug Monitor.\n");
    Console::printf("  R/r - resume previous level.\n");
    Console::printf("  <   - resume previous level after output buffer flush.\n");
    Console::printf("  Q/q - quit with reset/reload.\n\n");
    Console::printf("  Db/D1 <addr> [length] - Display byte\n");
    Console::printf("  Dv/D2 <addr> [length] - Display 16 bit words\n");
    Console::printf("  Dw/D4 <addr> [length] - Display 32 bit words\n");
    Console::printf("  Eb/E1 <addr> [data] - Edit byte\n");
    Console::printf("  Ev/E2 <addr> [data] - Edit 16 bit words\n");
    Console::printf("  Ew/E4 <addr> [data] - Edit 32 bit words\n");
    Console::printf("  All parameters in Hex.\n");
    Console::printf("  * = Not implemented\r\n  (TestArea = %08x)\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(DebugMonitor::testArea)));
}

const char* const prompts[] = {"(user) DMon > ", "   (int) DMon > ", "      (nmi) DMon > "};

}  // namespace

int mutilMenu(int level) {
    char line[DebugMonitor::lineLength + 1];
    Console::printf("\n");
    for (;;) {
        // A level outside 0 to 2 falls back to the user prompt instead of indexing past the table.
        Console::printf("%s", prompts[level >= 0 && level <= 2 ? level : 0]);
        readLine(line);
        if (line[0] == 0)
            continue;
        if (line[0] == 'r' && line[1] == 0) {
            Console::printf("Resume...\r\n");
            return 1;
        }
        if (line[0] == '<' && line[1] == 0) {
            Console::printf("Resume with output flush...\r\n\n");
            return 2;
        }
        if (line[0] == 'q' && line[1] == 0) {
            Console::printf("Bye bye...\r\n\n");
            return 0;
        }
        if (line[0] == '?' && line[1] == 0) {
            help();
            continue;
        }
        command(line);
    }
}
