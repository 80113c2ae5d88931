/* Assembler macros for the PC's interrupt set-up, shared by the PROM's head,
 * the KORAL side's copy-and-start head and test harnesses. */
#pragma once

/* Fills the 256-gate interrupt table at `table`: vectors 0-31 from the 32
 * handler addresses at `traps`, 32-47 from the 16 at `irqs`, the others to
 * `other`; 32-bit interrupt gates, present, privilege 0, selector 0x10.
 * Uses eax, ecx and edx. */
.macro build_interrupt_gates table, traps, irqs, other
    xorl %ecx, %ecx
101:
    cmpl $32, %ecx
    jae 102f
    movl \traps(,%ecx,4), %edx
    jmp 104f
102:
    cmpl $48, %ecx
    jae 103f
    movl \irqs - 32 * 4(,%ecx,4), %edx
    jmp 104f
103:
    movl $\other, %edx
104:
    movl %edx, %eax
    andl $0xFFFF, %eax
    orl $(0x10 << 16), %eax
    movl %eax, \table(,%ecx,8)
    andl $0xFFFF0000, %edx
    orl $0x8E00, %edx
    movl %edx, \table + 4(,%ecx,8)
    incl %ecx
    cmpl $256, %ecx
    jb 101b
.endm

/* Programs both 8259s to vector bases 0x20 and 0x28 and sets their masks. */
.macro remap_8259 master_mask, slave_mask
    movb $0x11, %al
    outb %al, $0x20
    outb %al, $0xA0
    movb $0x20, %al
    outb %al, $0x21
    movb $0x28, %al
    outb %al, $0xA1
    movb $0x04, %al
    outb %al, $0x21
    movb $0x02, %al
    outb %al, $0xA1
    movb $0x01, %al
    outb %al, $0x21
    outb %al, $0xA1
    movb $\slave_mask, %al
    outb %al, $0xA1
    movb $\master_mask, %al
    outb %al, $0x21
.endm
