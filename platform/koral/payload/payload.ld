/* The loadable-PROM stand-in: code and fields below 0x100, its body appended by the tests. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(payload_entry)

SECTIONS
{
    . = 0x100000;
    .text : { KEEP(*(.text.entry)) }
    /DISCARD/ : { *(.text .text.* .data .data.* .bss .bss.* .comment .note .note.*) }
}

ASSERT(payload_entry == 0x100000, "the entry must be at 0x100000")
ASSERT(SIZEOF(.text) == 0x100, "the body starts at 0x100")
