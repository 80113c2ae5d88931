/* Layout of a boot PROM image: entry at 0x1000, code, read-only data, data
 * with the static-constructor list, zero-initialised data; below 0x90000. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(startup_32)

/* The start-up code, the boot loader's header and the start-up shim come
 * first. Behind them, the low zero-initialised area (start-up stack and
 * interrupt table, cleared by the head) holds no loaded bytes up to 0xA000:
 * the firmware that loads the image keeps using its stack just below 0x7000
 * and leaves its boot information near 0x9000 after the image is in place. */
SECTIONS
{
    . = 0x1000;
    .text.boot : {
        KEEP(*(.text.head))
        . = ALIGN(4);
        KEEP(*(.multiboot))
        *(.text.shim)
    }
    .bss.low (NOLOAD) : {
        . = ALIGN(16);
        __lowbss_start = .;
        *(.bss.low)
        . = ALIGN(16);
        . = MAX(., 0xA000);
        __lowbss_end = .;
    }
    .text : {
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
