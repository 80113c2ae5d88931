// Doubles of ICMP, IGMP and raw sockets for IP's tests: each records the
// call; raw_rcv frees the datagram.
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
int raw_rcv(sock*, sk_buff* skb, device*, uint32_t, uint32_t) {
    doubles::record("raw_rcv");
    kfree_skb(skb, 1);
    return 0;
}
