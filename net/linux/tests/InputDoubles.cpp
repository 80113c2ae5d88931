// Doubles of the IGMP, ICMP and UDP input handlers that the protocol list names:
// each records the datagram and frees it.
#include "net/linux/include/layers.h"
#include "net/linux/include/udp.h"
#include "net/linux/tests/StackDoubles.h"

int icmp_rcv(sk_buff* skb, device*, options*, uint32_t, unsigned short, uint32_t, int, inet_protocol*) {
    doubles::record("icmp_rcv");
    kfree_skb(skb, 1);
    return 0;
}
int igmp_rcv(sk_buff* skb, device*, options*, uint32_t, unsigned short, uint32_t, int, inet_protocol*) {
    doubles::record("igmp_rcv");
    kfree_skb(skb, 1);
    return 0;
}
int udp_rcv(sk_buff* skb, device*, options*, uint32_t, unsigned short, uint32_t, int, inet_protocol*) {
    doubles::record("udp_rcv");
    kfree_skb(skb, 1);
    return 0;
}
void udp_err(int, int, unsigned char*, uint32_t, uint32_t, inet_protocol*) { doubles::record("udp_err"); }
