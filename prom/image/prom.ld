/* Layout of a boot PROM image: entry at 0x1000, code, read-only data, data
 * with the static-constructor list, zero-initialised data; below 0x90000. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(startup_32)

SECTIONS
{
    . = 0x1000;
    .text : {
        KEEP(*(.text.head))
        . = ALIGN(4);
        KEEP(*(.multiboot))
        *(.text.shim)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        *(.data .data.*)
        . = ALIGN(4);
        __CTOR_LIST__ = .;
        LONG(-1)
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        LONG(0)
    }
    .bss : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
    }
    _end = .;
    /DISCARD/ : { *(.eh_frame) *(.comment) *(.note .note.*) }
}

ASSERT(startup_32 == 0x1000, "startup_32 must be the first byte at 0x1000")
ASSERT(_end <= 0x90000, "the PROM image reaches 0x90000, where the start's memory words live")
