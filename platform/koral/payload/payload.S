/* A stand-in for the loadable PROM: a flat image run at 0x100000, called as
 * a plain function by netboot's loader or entered through its multiboot
 * header (a.out kludge) by another boot loader. It checks the digest of its
 * body against the one written into it, says on COM1 whether it arrived
 * whole and ends the run through isa-debug-exit.
 * Layout (the tests fill the fields and the body):
 *   0x24  the file's length      0x28  the digest of bytes 0x100..length
 *   0x100 the body               digest = digest * 31 + byte, from 0 */
    .code32
    .section .text.entry, "ax"
    .globl payload_entry
payload_entry:
    jmp start

    .balign 4
multiboot_header:
    .long 0x1BADB002
    .long 0x00010000
    .long -(0x1BADB002 + 0x00010000)
    .long multiboot_header
    .long payload_entry
    .long 0
    .long 0
    .long start

    .org 0x24
payload_length:
    .long 0
payload_digest:
    .long 0

start:
    cli
    movl $(payload_entry + 0x100), %esi
    movl payload_length, %ecx
    subl $0x100, %ecx
    xorl %ebx, %ebx
1:  testl %ecx, %ecx
    jz 2f
    imull $31, %ebx, %ebx
    movzbl (%esi), %eax
    addl %eax, %ebx
    incl %esi
    decl %ecx
    jmp 1b
2:  movl $whole, %esi
    movl $0x21, %edi
    cmpl payload_digest, %ebx
    je 3f
    movl $damaged, %esi
    movl $0x22, %edi
3:  movw $0x3f8, %dx
4:  lodsb
    testb %al, %al
    jz 5f
    outb %al, %dx
    jmp 4b
5:  movl %edi, %eax
    movw $0xf4, %dx
    outb %al, %dx
6:  hlt
    jmp 6b

whole:
    .asciz "\nPAYLOAD: whole\n"
damaged:
    .asciz "\nPAYLOAD: damaged\n"

    .org 0x100
