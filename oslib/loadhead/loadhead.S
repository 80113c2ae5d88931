/* Hands the processor to a freshly loaded image: flat 32-bit protected mode
 * with the head's own descriptor tables, the image copied to 0x10000, then a
 * jump to its entry with interrupts disabled. Entered by a jump with the
 * image's address on top of the stack and its entry address below it.
 *
 * Code, tables and the interrupt table's storage are one section, so the two
 * words at its end (copy_loadmodule_start, copy_loadmodule_end) bound it. */

#include "prom/kernel/PcSetupMacros.h"

#define KERNEL_CS 0x10
#define KERNEL_DS 0x18
#define TARGET 0x10000
#define COPY_BYTES 0x12000

    .code32
    .section .text.loadhead, "awx", @progbits

    .globl copy_loadmodule, copy_loadmodule_start, copy_loadmodule_end

copy_loadmodule:
    cld
    cli
    movl $KERNEL_DS, %eax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs

    /* Gates: 0-31 from default_handler, 32-47 from interrupt_hnd_array,
       48-255 to def_hnd. */
    build_interrupt_gates head_idt, default_handler, interrupt_hnd_array, def_hnd

    lgdt head_gdt_descriptor
    lidt head_idt_descriptor
    ljmp $KERNEL_CS, $5f
5:  movl $KERNEL_DS, %eax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs

    popl %esi                   /* the image */
    popl %eax                   /* its entry */
    movl $TARGET, %edi
    movl $(COPY_BYTES / 4), %ecx
    rep movsl
    jmp *%eax

    .align 8
head_gdt:
    .quad 0                     /* 0x00 */
    .quad 0                     /* 0x08 */
    .quad 0x00C39A000000FFFF    /* 0x10 code, privilege 0, 1 GB, execute and read */
    .quad 0x00C392000000FFFF    /* 0x18 data, privilege 0, 1 GB, read and write */
    .quad 0x00CBFA000000FFFF    /* 0x20 code, privilege 3, 3 GB, execute and read */
    .quad 0x00CBF2000000FFFF    /* 0x28 data, privilege 3, 3 GB, read and write */
    .quad 0                     /* 0x30 */
    .quad 0                     /* 0x38 */

    .align 4
    .word 0
head_gdt_descriptor:
    .word 0x3F
    .long head_gdt
    .word 0
head_idt_descriptor:
    .word 0x7FF
    .long head_idt

    .align 8
head_idt:
    .fill 256, 8, 0

copy_loadmodule_start:
    .long copy_loadmodule
copy_loadmodule_end:
    .long copy_loadmodule_start
