// ARP's messages go to the stack's log, which discards them.
#include <stdarg.h>
#include "net/bsd/netinet/if_ether.h"

void arp_log(const char*, ...) {}
