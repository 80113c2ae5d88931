/* The test image's entry at 0x100000, called by a boot PROM as a plain
 * function: clears the image's zero-initialised data and runs the checks. */
    .code32
    .section .text.entry, "ax"
    .globl koral_test_image_entry
koral_test_image_entry:
    pushl %edi
    xorl %eax, %eax
    movl $__bss_start, %edi
    movl $_end, %ecx
    subl %edi, %ecx
    cld
    rep stosb
    popl %edi
    jmp koralTestImageMain
