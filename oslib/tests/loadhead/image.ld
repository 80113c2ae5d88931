/* The copy-and-start test image: linked at 0x10000, its entry first. It has
 * no writable data, so the copy it checks stays as the head left it. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(loadhead_image_entry)

SECTIONS
{
    . = 0x10000;
    .text : { KEEP(*(.text.entry)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    __writable_start = .;
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    __writable_end = .;
    /DISCARD/ : { *(.eh_frame) *(.comment) *(.note .note.*) *(.init_array*) }
}

ASSERT(loadhead_image_entry == 0x10000, "the entry must be at 0x10000")
ASSERT(__writable_end == __writable_start, "the image must not write inside itself")
ASSERT(. <= 0x22000, "the image must fit the copied range")
