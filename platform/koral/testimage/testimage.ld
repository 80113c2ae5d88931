/* The test image: entered at 0x100000, ends below the PROM's version record. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(koral_test_image_entry)

SECTIONS
{
    . = 0x100000;
    .text : { KEEP(*(.text.entry)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { __bss_start = .; *(.bss .bss.*) *(COMMON) . = ALIGN(4); }
    _end = .;
    /DISCARD/ : { *(.eh_frame) *(.comment) *(.note .note.*) *(.init_array*) }
}

ASSERT(koral_test_image_entry == 0x100000, "the entry must be at 0x100000")
ASSERT(_end <= 0x180000, "the test image reaches the version record at 0x180000")
