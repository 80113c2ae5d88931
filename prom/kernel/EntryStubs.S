/* Interrupt and trap entry stubs behind the interrupt table. */

    .code32
    .text

    .globl trap_entry_table, irq_entry_table, default_interrupt_entry

    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
trap_entry_\n:
    pushl $\n
    jmp trap_common
    .endr

trap_common:
    movl $0x18, %eax
    movw %ax, %ds
    movw %ax, %es
    call unhandledTrap          /* resets the board */
1:  hlt
    jmp 1b

    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
irq_entry_\n:
    pushal
    pushl $\n
    jmp irq_common
    .endr

irq_common:
    call unhandledIrq
    addl $4, %esp
    popal
    iret

default_interrupt_entry:
    pushal
    call defaultInterrupt
    popal
    iret

    .section .rodata
    .align 4
trap_entry_table:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .long trap_entry_\n
    .endr
irq_entry_table:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    .long irq_entry_\n
    .endr
