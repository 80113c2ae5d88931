// Doubles of IP's start-up and route check and of IGMP's interface and
// socket hooks, for the tests below IP.
#include "net/linux/include/layers.h"
#include "net/linux/tests/StackDoubles.h"

void ip_init() { doubles::record("ip_init"); }
void ip_route_check(uint32_t) { doubles::record("route_check"); }
void ip_mc_drop_socket(sock*) {}
void ip_mc_allhost(device*) { doubles::record("ip_mc_allhost"); }
