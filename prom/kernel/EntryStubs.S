/* Interrupt and trap entry stubs behind the interrupt table. Each saves the
 * registers, loads the data segments and calls its C side in Exception. */

#define KERNEL_DS 0x18

    .code32
    .text

    .globl trap_entry_table, irq_entry_table, default_interrupt_entry

/* The same entries under the names that a loaded image's copy-and-start head
 * builds its interrupt table from. */
    .globl default_handler, interrupt_hnd_array, def_hnd
    .set default_handler, trap_entry_table
    .set interrupt_hnd_array, irq_entry_table
    .set def_hnd, default_interrupt_entry

/* Saved frame above the two pushed words (vector or line, error code):
 * pushal (32 bytes), then ds, es, fs, gs (4 bytes each). */
#define FRAME_WORD 48

.macro save_registers
    pushal
    pushl %ds
    pushl %es
    pushl %fs
    pushl %gs
    movl $KERNEL_DS, %eax
    movw %ax, %ds
    movw %ax, %es
    cld
.endm

.macro restore_registers
    popl %gs
    popl %fs
    popl %es
    popl %ds
    popal
.endm

/* Vectors 8, 10 to 14 and 17 come with an error code from the processor;
 * the others push a zero in its place, so every trap frame is alike. */
    .irp n, 0,1,2,3,4,5,6,7,9,15,16,18,19,20,21,22,23,24,25,26,27,28,29,30,31
trap_entry_\n:
    pushl $0
    pushl $\n
    jmp trap_common
    .endr
    .irp n, 8,10,11,12,13,14,17
trap_entry_\n:
    pushl $\n
    jmp trap_common
    .endr

trap_common:
    save_registers
    pushl FRAME_WORD(%esp)          /* vector */
    call trap_entry_common
    addl $4, %esp
    restore_registers
    addl $8, %esp                   /* vector and error code */
    iret

    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
irq_entry_\n:
    pushl $\n
    jmp irq_common
    .endr

irq_common:
    save_registers
    movl %esp, %eax
    pushl %eax                      /* frame: the saved registers */
    pushl FRAME_WORD+4(%esp)        /* line */
    call irq_entry_common
    addl $8, %esp
    restore_registers
    addl $4, %esp                   /* line */
    iret

default_interrupt_entry:
    save_registers
    call default_entry_common
    restore_registers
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
