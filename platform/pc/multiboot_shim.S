/* The emulated PC's stand-in for the board's real-mode start: a multiboot
 * header for QEMU's loader and the shim it enters. The shim leaves the machine
 * as the real-mode start would: memory-size words at 0x90002 and 0x901E0
 * (from CMOS), a flat GDT with code at 0x10 and data at 0x18, both 8259s at
 * vector bases 0x20/0x28 with every line masked (through the head's own
 * controller set-up); then it jumps to startup_32.
 * QEMU's multiboot information is not used: large images overwrite it. */

#define MULTIBOOT_MAGIC 0x1BADB002
#define MULTIBOOT_FLAGS 0

    .section .multiboot, "a"
    .align 4
    .long MULTIBOOT_MAGIC
    .long MULTIBOOT_FLAGS
    .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

    .code32
    .section .text.shim, "ax"
    .globl multiboot_entry
multiboot_entry:
    cli
    cld
    lgdt shim_gdt_descriptor
    ljmp $0x10, $1f
1:  movl $0x18, %eax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movw %ax, %fs
    movw %ax, %gs

    /* CMOS 0x30/0x31: extended memory in KB (at most 0xFFFF) */
    movb $0xB1, %al
    outb %al, $0x70
    inb $0x71, %al
    movb %al, %ah
    movb $0xB0, %al
    outb %al, $0x70
    inb $0x71, %al
    movzwl %ax, %ebx
    movw %bx, 0x90002

    /* CMOS 0x34/0x35: 64 KB units above 16 MB */
    movb $0xB5, %al
    outb %al, $0x70
    inb $0x71, %al
    movb %al, %ah
    movb $0xB4, %al
    outb %al, $0x70
    inb $0x71, %al
    movzwl %ax, %eax
    testl %eax, %eax
    jz 2f
    shll $6, %eax               /* units of 64 KB to KB */
    addl $16384, %eax           /* plus the 16 MB below */
    jmp 3f
2:  leal 1024(%ebx), %eax       /* extended KB plus the first MB */
3:  movl %eax, 0x901E0
    movb $0x0D, %al             /* leave the CMOS index on a harmless register */
    outb %al, $0x70

    /* 8259s: vector bases 0x20 and 0x28, every line masked. The loader's
       stack is still in place for this one call. */
    call setup_8259
    movb $0xFF, %al
    outb %al, $0x21

    jmp startup_32

    .section .rodata
    .align 8
shim_gdt:
    .quad 0
    .quad 0
    .quad 0x00CF9A000000FFFF    /* 0x10 flat code */
    .quad 0x00CF92000000FFFF    /* 0x18 flat data */
shim_gdt_end:
    .align 4
    .word 0
shim_gdt_descriptor:
    .word shim_gdt_end - shim_gdt - 1
    .long shim_gdt
