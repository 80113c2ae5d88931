// Doubles of TCP's protocol entries for the programs without TCP.
#include "net/linux/include/tcp.h"
#include "net/linux/tests/StackDoubles.h"

int tcp_rcv(sk_buff* skb, device*, options*, uint32_t, unsigned short, uint32_t, int, inet_protocol*) {
    doubles::record("tcp_rcv");
    kfree_skb(skb, 1);
    return 0;
}

void tcp_err(int, int, unsigned char*, uint32_t, uint32_t, inet_protocol*) { doubles::record("tcp_err"); }
