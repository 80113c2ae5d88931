// A double of raw socket input: records the call and frees the datagram.
#include "net/linux/include/ip.h"
#include "net/linux/tests/StackDoubles.h"

int raw_rcv(sock*, sk_buff* skb, device*, uint32_t, uint32_t) {
    doubles::record("raw_rcv");
    kfree_skb(skb, 1);
    return 0;
}
