/* startup_32: entered at 0x1000 in 32-bit protected mode with flat segments
 * and interrupts off. Loads the PROM's own descriptor tables, clears the
 * zero-initialised data, builds the interrupt table and calls bootmain. */

#include "prom/kernel/PcSetupMacros.h"

#define KERNEL_CS 0x10
#define KERNEL_DS 0x18

    .code32
    .section .text.head, "ax"
    .globl startup_32
startup_32:
    cld
    cli
    movl $KERNEL_DS, %eax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    lss stack_descriptor, %esp
    pushl $0
    popfl

    xorl %eax, %eax
    movl $__lowbss_start, %edi
    movl $__lowbss_end, %ecx
    subl %edi, %ecx
    rep stosb
    movl $__bss_start, %edi
    movl $_end, %ecx
    subl %edi, %ecx
    rep stosb

    call setup_idt

    lgdt gdt_descriptor
    lidt idt_descriptor
    ljmp $KERNEL_CS, $1f
1:  movl $KERNEL_DS, %eax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    lss stack_descriptor, %esp
    xorl %eax, %eax
    lldt %ax

    movb $0, %al            /* CMOS register 0, NMI enabled */
    outb %al, $0x70
    inb $0x71, %al

    call bootmain
2:  hlt
    jmp 2b

/* 256 interrupt gates (type 0x8E00, selector 0x10): 32 trap stubs,
 * 16 IRQ stubs, the default entry for the rest. */
setup_idt:
    build_interrupt_gates idt_table, trap_entry_table, irq_entry_table, default_interrupt_entry
    ret

/* Programs both 8259s to vector bases 0x20 and 0x28 with all lines masked.
 * Not called on the boot road: the start code leaves them so. */
    .globl setup_8259
setup_8259:
    remap_8259 0xFB, 0xFF
    ret

/* Clears the coprocessor's busy latch. Not called on the boot road. */
    .globl reset_coprocessor
reset_coprocessor:
    xorb %al, %al
    outb %al, $0xF0
    outb %al, $0xF1
    ret

    .section .data
    .align 8
gdt_table:
    .quad 0
    .quad 0
    .quad 0x00C39A000000FFFF    /* 0x10 code, base 0, 1 GB */
    .quad 0x00C392000000FFFF    /* 0x18 data, base 0, 1 GB */
    .quad 0x00CBFA000000FFFF    /* 0x20 code, privilege 3, 3 GB */
    .quad 0x00CBF2000000FFFF    /* 0x28 data, privilege 3, 3 GB */
    .quad 0
    .quad 0
    .align 4
    .word 0
gdt_descriptor:
    .word 0x3F
    .long gdt_table
    .word 0
idt_descriptor:
    .word 0x7FF
    .long idt_table
stack_descriptor:
    .long startup_stack_top
    .word KERNEL_DS

    /* Start-up stack and interrupt table lie in the low zero-initialised
       area, below the image's code and data (see prom.ld). */
    .section .bss.low, "aw", @nobits
    .align 8
    .globl idt_table
idt_table:
    .space 256 * 8
    .align 16
startup_stack:
    .space 32768
startup_stack_top:
