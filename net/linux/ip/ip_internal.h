// IP's entries shared between its own files.
#pragma once
#include "net/linux/include/ip.h"

int ip_chain_room(device* dev, int hlen);
int ip_chain_rest(NetMsg* first, device* dev, int hlen, int rest);
int ip_send(sk_buff* skb, uint32_t daddr, int len, device* dev, uint32_t saddr);
bool ip_mc_member(device* dev, uint32_t group);
sk_buff* ip_defrag(iphdr* iph, sk_buff* skb, device* dev);
void ip_forward(sk_buff* skb, device* dev, int is_frag);
// RFC 1071 sum of `len` bytes from `from` along the buffer chain; -1 when the
// chain is shorter.
int ip_chain_csum(sk_buff* skb, unsigned char* from, int len);
