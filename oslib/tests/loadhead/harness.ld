/* The copy-and-start harness: loaded at 1 MB, so the harness, its stack, the
 * head and the source all stay out of the head's target 0x10000-0x22FFF. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(multiboot_entry)

SECTIONS
{
    . = 0x100000;
    __harness_start = .;
    .text : { KEEP(*(.multiboot)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    __harness_end = .;
    /DISCARD/ : { *(.eh_frame) *(.comment) *(.note .note.*) }
}

ASSERT(__harness_start >= 0x23000, "the harness, its stack, the head and the source must stay out of 0x10000-0x22FFF")
ASSERT(copy_loadmodule >= __harness_start && copy_loadmodule_end < __harness_end, "the head lies inside the harness")
ASSERT(source_end - source == 0x13000, "the source is 0x13000 bytes")
