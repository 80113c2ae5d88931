// An image without a stack still links BOOTP: the commands answer -1 unless
// the stack's own definitions are linked in.
#include "prom/boot/BootpHooks.h"

__attribute__((weak)) int Ifconfig(int, char**) { return -1; }
__attribute__((weak)) int Route(int, char**) { return -1; }
__attribute__((weak)) int ifconfig(int, char**) { return -1; }
__attribute__((weak)) int route(int, char**) { return -1; }
