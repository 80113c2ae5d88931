// Doubles of IP's start-up and route check for the tests below IP.
#include "net/linux/include/layers.h"
#include "net/linux/tests/StackDoubles.h"

void ip_init() { doubles::record("ip_init"); }
void ip_route_check(uint32_t) { doubles::record("route_check"); }
