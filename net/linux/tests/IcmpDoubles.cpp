// Doubles of ICMP and IGMP for IP's tests: each records the call.
#include <string>
#include "net/linux/include/ip.h"
#include "net/linux/tests/StackDoubles.h"

void icmp_send(sk_buff*, int type, int code, unsigned long info, device*) {
    doubles::record("icmp " + std::to_string(type) + "/" + std::to_string(code) + " " + std::to_string(info));
}
void ip_igmp_init() {}
int ip_mc_join_group(sock*, device*, uint32_t) {
    doubles::record("join");
    return 0;
}
int ip_mc_leave_group(sock*, device*, uint32_t) {
    doubles::record("leave");
    return 0;
}
void ip_mc_drop_socket(sock*) {}
void ip_mc_allhost(device*) { doubles::record("ip_mc_allhost"); }
