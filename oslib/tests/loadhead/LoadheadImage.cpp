// The image that the copy-and-start head copies to 0x10000 and starts: it
// checks the state the head left (flags, segments, descriptor tables, all
// 256 gates, the copied and the untouched memory, where interrupts go), prints
// what it found on COM1 and reports PASS (1) or FAIL (2) through isa-debug-exit.
#include <stdint.h>
#include "oslib/tests/loadhead/Mailbox.h"

namespace {

// The value goes in AL; "Nd" allows a constant port below 256 or DX, the two forms the instruction
// has.
inline void outb(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
inline uint8_t inb(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

// Physical memory by address (hidden from the compiler's bounds tracking,
// which takes low constant addresses for null pointers).
template <typename T>
T read(uint32_t address) {
    asm("" : "+r"(address));
    return *reinterpret_cast<volatile T*>(address);
}

void put(char c) {
    // Bit 0x20 of COM1's line status says the transmitter can take a byte. The wait is bounded, so
    // a stuck port cannot hang the test.
    for (int i = 0; i < 100000 && !(inb(0x3FD) & 0x20); ++i) {
    }
    outb(0x3F8, static_cast<uint8_t>(c));
}

void print(const char* text) {
    while (*text)
        put(*text++);
}

// Prints eight digits, leading zeros included: 0x3F comes out as 0x0000003f.
void printHex(uint32_t value) {
    print("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        put("0123456789abcdef"[value >> shift & 0xF]);
}

// The six bytes that sgdt and sidt store. Without packing, two padding bytes would precede base
// and it would be read from the wrong place.
struct TableRegister {
    uint16_t limit;
    uint32_t base;
} __attribute__((packed));

// A failure is counted, not fatal, so one run reports every check.
struct Checks {
    int failed = 0;
    void check(bool ok, const char* what) {
        print(ok ? "ok " : "FAIL ");
        print(what);
        put('\n');
        if (!ok)
            ++failed;
    }
};

uint32_t count(int index) { return read<uint32_t>(MAILBOX_COUNTS + 4 * index); }

// A selector whose low three bits are zero is also the byte offset of its entry: 0x10 reads entry
// 2.
uint64_t descriptor(uint32_t base, int selector) {
    return read<uint32_t>(base + selector) | uint64_t(read<uint32_t>(base + selector + 4)) << 32;
}

// The gate of a vector as the head builds it: 32-bit interrupt gate, present,
// privilege 0, selector 0x10.
bool gateIs(uint32_t idt, int vector, uint32_t handler) {
    // The handler address is split across the gate: 0x00012345 gives low 0x00102345 and high
    // 0x00018E00.
    uint32_t low = read<uint32_t>(idt + 8 * vector), high = read<uint32_t>(idt + 8 * vector + 4);
    return low == ((handler & 0xFFFF) | 0x10u << 16) && high == ((handler & 0xFFFF0000) | 0x8E00);
}

}  // namespace

// Runs from passive to active checks: memory, registers, tables and gates first, then real
// interrupts, which change the counts.
extern "C" [[noreturn]] void loadheadImageMain(uint32_t flags, uint32_t cs, uint32_t ds, uint32_t es, uint32_t fs,
                                               uint32_t gs, uint32_t ss) {
    Checks checks;
    // First the memory, before anything can change it.
    uint32_t source = read<uint32_t>(MAILBOX_SOURCE);
    bool copied = true;
    for (uint32_t offset = 0; offset < COPIED_END - TARGET_START; offset += 4)
        copied = copied && read<uint32_t>(TARGET_START + offset) == read<uint32_t>(source + offset);
    // Each word beyond the copy must still hold its own address XOR the pattern, for instance
    // 0x5A587A5A at 0x22000.
    bool untouched = true;
    for (uint32_t address = COPIED_END; address < TARGET_END; address += 4)
        untouched = untouched && read<uint32_t>(address) == (address ^ TARGET_PATTERN);
    // Had the source's next word matched the fill, a copy running too far could go unnoticed
    // there.
    bool sourceTailDiffers = read<uint32_t>(source + (COPIED_END - TARGET_START)) != (COPIED_END ^ TARGET_PATTERN);

    print("loadhead image\n");
    print("flags ");
    printHex(flags);
    print(" cs ");
    printHex(cs);
    print(" ds ");
    printHex(ds);
    print(" es ");
    printHex(es);
    print(" fs ");
    printHex(fs);
    print(" gs ");
    printHex(gs);
    print(" ss ");
    printHex(ss);
    put('\n');
    checks.check(!(flags & 0x200), "interrupts disabled");
    checks.check(cs == 0x10, "CS 0x10");
    checks.check(ds == 0x18 && es == 0x18 && fs == 0x18 && gs == 0x18, "DS, ES, FS, GS 0x18");
    checks.check(ss == read<uint32_t>(MAILBOX_STACK_SELECTOR), "SS kept");
    checks.check(copied, "0x10000-0x21fff equals the source");
    checks.check(untouched && sourceTailDiffers, "0x22000-0x22fff untouched");

    TableRegister gdt, idt;
    asm volatile("sgdt %0" : "=m"(gdt));
    asm volatile("sidt %0" : "=m"(idt));
    // Read twice: the mailbox holds the address of the bound word, and that word holds the bound.
    uint32_t start = read<uint32_t>(read<uint32_t>(MAILBOX_BOUND_START));
    uint32_t end = read<uint32_t>(read<uint32_t>(MAILBOX_BOUND_END));
    print("bounds ");
    printHex(start);
    put(' ');
    printHex(end);
    print("\ngdt ");
    printHex(gdt.base);
    put(' ');
    printHex(gdt.limit);
    print("\nidt ");
    printHex(idt.base);
    put(' ');
    printHex(idt.limit);
    put('\n');
    // A limit is the table's size less one: 8 * 8 - 1 = 0x3F and 256 * 8 - 1 = 0x7FF.
    checks.check(gdt.limit == 0x3F && idt.limit == 0x7FF, "table limits 0x3f and 0x7ff");
    checks.check(start <= gdt.base && gdt.base + gdt.limit < end && start <= idt.base && idt.base + idt.limit < end,
                 "tables inside the bound words");

    // The processor sets the accessed bit when a selector is loaded, so it is masked out before
    // comparing.
    const uint64_t accessed = uint64_t(1) << 40;
    const uint64_t expected[8] = {0, 0, 0x00C39A000000FFFF, 0x00C392000000FFFF, 0x00CBFA000000FFFF,
                                  0x00CBF2000000FFFF, 0, 0};
    bool descriptors = true;
    for (int i = 0; i < 8; ++i)
        descriptors = descriptors && (descriptor(gdt.base, 8 * i) & ~accessed) == expected[i];
    checks.check(descriptors, "descriptors 0x00-0x38");

    uint32_t defaultHandler = read<uint32_t>(MAILBOX_DEFAULT_HANDLER);
    uint32_t interruptHandlers = read<uint32_t>(MAILBOX_INTERRUPT_HND_ARRAY);
    uint32_t defHnd = read<uint32_t>(MAILBOX_DEF_HND);
    bool gates = true;
    for (int vector = 0; vector < 256; ++vector) {
        // The mailbox gives the addresses of two handler arrays but def_hnd directly. Vector 33
        // reads the second array at offset 4.
        uint32_t handler = vector < 32   ? read<uint32_t>(defaultHandler + 4 * vector)
                           : vector < 48 ? read<uint32_t>(interruptHandlers + 4 * (vector - 32))
                                         : defHnd;
        gates = gates && gateIs(idt.base, vector, handler);
    }
    checks.check(gates, "256 gates");

    // Software interrupts ignore the interrupt flag, so these gates can be tried while it is still
    // clear.
    asm volatile("int $33");
    checks.check(count(32 + 1) == 1, "int $33 reaches interrupt_hnd_array[1]");
    asm volatile("int $200");
    checks.check(count(DEF_HND_INDEX) == 1, "int $200 reaches def_hnd");
    // This fault saves the address of ud2 itself, so the stub has to step past it for the next
    // check to be reached.
    asm volatile("ud2");
    checks.check(count(6) == 1, "ud2 reaches default_handler[6]");
    checks.check(count(32) == 0, "no timer interrupt before sti");
    asm volatile("sti");
    // Bounded, so a dead timer ends in a FAIL line, not a hang.
    for (uint32_t spin = 0; spin < 2000000000u && count(32) == 0; ++spin)
        asm volatile("pause");
    // Stops further ticks before the counts are summed up.
    asm volatile("cli");
    checks.check(count(32) > 0, "the timer reaches vector 32 (interrupt_hnd_array[0])");
    // Leaves out the four stubs reached on purpose: 6, 32, 33 and def_hnd's 48.
    int others = 0;
    for (int index = 0; index <= DEF_HND_INDEX; ++index)
        if (index != 6 && index != 32 && index != 33 && index != DEF_HND_INDEX)
            others += count(index);
    checks.check(others == 0, "no other stub reached");

    print(checks.failed ? "FAIL\n" : "PASS\n");
    // QEMU's debug-exit device turns a written value v into exit status 2v + 1, so PASS ends with
    // 3 and FAIL with 5.
    outb(0xF4, checks.failed ? 2 : 1);
    for (;;)
        asm volatile("hlt");
}
