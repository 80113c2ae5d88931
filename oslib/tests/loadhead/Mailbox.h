/* Where the copy-and-start harness and its test image meet: low memory that
 * neither the copy nor the firmware touches. Included by assembler and C++. */
#pragma once

#define MAILBOX 0x600
/* One count per recording stub: 0-31 default_handler[n], 32-47
 * interrupt_hnd_array[n - 32], 48 def_hnd. */
#define MAILBOX_COUNTS MAILBOX
#define DEF_HND_INDEX 48
/* What the harness tells the image before the jump. */
#define MAILBOX_DEFAULT_HANDLER (MAILBOX + 0x100)     /* address of the harness's default_handler */
#define MAILBOX_INTERRUPT_HND_ARRAY (MAILBOX + 0x104) /* address of interrupt_hnd_array */
#define MAILBOX_DEF_HND (MAILBOX + 0x108)             /* def_hnd */
#define MAILBOX_SOURCE (MAILBOX + 0x10C)              /* the copied source */
#define MAILBOX_BOUND_START (MAILBOX + 0x110)         /* address of copy_loadmodule_start */
#define MAILBOX_BOUND_END (MAILBOX + 0x114)           /* address of copy_loadmodule_end */
#define MAILBOX_STACK_SELECTOR (MAILBOX + 0x118)      /* SS at the jump */

#define TARGET_START 0x10000
#define COPIED_END 0x22000
#define TARGET_END 0x23000
#define SOURCE_SIZE 0x13000
/* Fill patterns: a word's value derives from its address. */
#define TARGET_PATTERN 0x5A5A5A5A
#define SOURCE_PATTERN 0xC3C3C3C3
#define HARNESS_STACK_SELECTOR 0x30
