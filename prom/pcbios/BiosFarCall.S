/* int biosFarCall(const BiosFarPointer* entry, BiosRegisters* regs)
 * A 32-bit far call into a BIOS service; returns the carry flag. */
    .text
    .globl biosFarCall
    .type biosFarCall, @function
biosFarCall:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax          /* entry */
    movl 24(%esp), %ebp          /* regs */
    pushl %ebp                   /* kept across the call */
    movzwl 4(%eax), %ecx
    pushl %ecx                   /* selector */
    pushl 0(%eax)                /* offset: (%esp) is now the far pointer */
    movl 0(%ebp), %eax
    movl 4(%ebp), %ebx
    movl 8(%ebp), %ecx
    movl 12(%ebp), %edx
    movl 16(%ebp), %esi
    movl 20(%ebp), %edi
    lcall *(%esp)
    pushl %ebp                   /* mov and push leave the carry as the service set it */
    movl 12(%esp), %ebp          /* regs */
    movl %eax, 0(%ebp)
    movl %ebx, 4(%ebp)
    movl %ecx, 8(%ebp)
    movl %edx, 12(%ebp)
    movl %esi, 16(%ebp)
    movl %edi, 20(%ebp)
    setc %al
    movzbl %al, %eax
    addl $16, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size biosFarCall, . - biosFarCall
    .section .note.GNU-stack, "", @progbits
