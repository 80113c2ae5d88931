/* The test image's entry at 0x10000, reached by the head's jump: records the
 * flags and segment registers as the head left them, then runs the checks.
 * The image writes nothing inside itself: its data live on the harness's
 * stack and in the mailbox. */
    .code32
    .section .text.entry, "ax"
    .globl loadhead_image_entry
loadhead_image_entry:
    pushfl
    popl %eax
    xorl %edx, %edx
    movw %ss, %dx
    pushl %edx
    movw %gs, %dx
    pushl %edx
    movw %fs, %dx
    pushl %edx
    movw %es, %dx
    pushl %edx
    movw %ds, %dx
    pushl %edx
    movw %cs, %dx
    pushl %edx
    pushl %eax
    call loadheadImageMain
1:  hlt
    jmp 1b
