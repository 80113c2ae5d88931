/* Multiboot harness for the copy-and-start head: fills the target range with
 * a pattern, builds a source of a test image and another pattern, leaves
 * recording stubs in place of the PROM kernel's trap stubs, and jumps to
 * copy_loadmodule with interrupts on and only the timer line unmasked. */
#include "oslib/tests/loadhead/Mailbox.h"
#include "prom/kernel/PcSetupMacros.h"

#define MULTIBOOT_MAGIC 0x1BADB002
#define MULTIBOOT_FLAGS 0

    .section .multiboot, "a"
    .align 4
    .long MULTIBOOT_MAGIC
    .long MULTIBOOT_FLAGS
    .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

    .code32
    .text
    .globl multiboot_entry
multiboot_entry:
    cli
    cld
    lgdt harness_gdt_descriptor
    ljmp $0x10, $1f
1:  movl $0x18, %eax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movl $HARNESS_STACK_SELECTOR, %eax
    movw %ax, %ss
    movl $harness_stack_top, %esp

    /* Until the head runs: timer interrupts are acknowledged, anything else fails. */
    build_interrupt_gates harness_idt, early_traps, early_irqs, early_fault
    lidt harness_idt_descriptor

    /* The target range and the source's tail get their patterns. */
    movl $TARGET_START, %edi
4:  movl %edi, %eax
    xorl $TARGET_PATTERN, %eax
    stosl
    cmpl $TARGET_END, %edi
    jb 4b
    movl $source_tail, %edi
5:  movl %edi, %eax
    xorl $SOURCE_PATTERN, %eax
    stosl
    cmpl $source_end, %edi
    jb 5b

    movl $MAILBOX_COUNTS, %edi
    movl $64, %ecx
    xorl %eax, %eax
    rep stosl
    movl $default_handler, MAILBOX_DEFAULT_HANDLER
    movl $interrupt_hnd_array, MAILBOX_INTERRUPT_HND_ARRAY
    movl $def_hnd, MAILBOX_DEF_HND
    movl $source, MAILBOX_SOURCE
    movl $copy_loadmodule_start, MAILBOX_BOUND_START
    movl $copy_loadmodule_end, MAILBOX_BOUND_END
    movl $HARNESS_STACK_SELECTOR, MAILBOX_STACK_SELECTOR

    /* 8259s at 0x20/0x28, only line 0 unmasked; the timer at about 1 kHz. */
    remap_8259 0xFE, 0xFF
    movb $0x34, %al
    outb %al, $0x43
    movb $(1193 & 0xFF), %al
    outb %al, $0x40
    movb $(1193 >> 8), %al
    outb %al, $0x40

    pushl $TARGET_START         /* the entry of the copied image */
    pushl $source               /* the image */
    sti
    jmp copy_loadmodule

early_irq:
    pushl %eax
    movb $0x20, %al
    outb %al, $0x20
    popl %eax
    iret

early_fault:
    movb $0x7E, %al             /* debug exit 0x7E: fault before the head ran */
    outb %al, $0xF4
    hlt
    jmp early_fault

/* The PROM kernel's trap stubs, as recording stubs. */
    .globl default_handler, interrupt_hnd_array, def_hnd
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
trap_stub_\n:
    pushl $\n
    jmp record
    .endr
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
irq_stub_\n:
    pushl $(32 + \n)
    jmp record
    .endr
def_hnd:
    pushl $DEF_HND_INDEX
    jmp record

/* Stack: index, then the interrupt frame (EIP, CS, EFLAGS). */
record:
    pushl %eax
    pushl %edx
    movl 8(%esp), %eax
    incl MAILBOX_COUNTS(,%eax,4)
    cmpl $6, %eax
    jne 1f
    addl $2, 12(%esp)           /* step over the ud2 */
1:  cmpl $32, %eax
    jne 2f
    movb $0x20, %al             /* the timer: acknowledge it */
    outb %al, $0x20
2:  popl %edx
    popl %eax
    addl $4, %esp
    iret

    .section .rodata
    .align 4
default_handler:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .long trap_stub_\n
    .endr
interrupt_hnd_array:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    .long irq_stub_\n
    .endr

early_traps:
    .rept 32
    .long early_fault
    .endr
early_irqs:
    .rept 16
    .long early_irq
    .endr

    .align 8
harness_gdt:
    .quad 0
    .quad 0
    .quad 0x00CF9A000000FFFF    /* 0x10 flat code */
    .quad 0x00CF92000000FFFF    /* 0x18 flat data */
    .quad 0
    .quad 0
    .quad 0x00CF92000000FFFF    /* 0x30 flat data: the stack, kept across the head */
harness_gdt_end:
    .align 4
    .word 0
harness_gdt_descriptor:
    .word harness_gdt_end - harness_gdt - 1
    .long harness_gdt
    .word 0
harness_idt_descriptor:
    .word 0x7FF
    .long harness_idt

    .data
    .align 16
    .globl source, source_end
source:
    .incbin LOADHEAD_TEST_IMAGE
    .balign 4
source_tail:
    .org source + SOURCE_SIZE
source_end:

    .bss
    .align 16
harness_idt:
    .space 256 * 8
harness_stack:
    .space 8192
harness_stack_top:
