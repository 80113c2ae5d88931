// TCP's own helpers for building a control segment (acknowledgement, window
// update, keepalive, FIN, reset), shared by its files.
#pragma once
#include "net/linux/include/tcp.h"

enum CtlFailure : int {
    CTL_BUILT = 0,
    CTL_NO_BUFFER,
    CTL_NO_HEADER,
};

struct CtlSegment {
    sk_buff* skb;  // headers built, `len` covering a 20-byte TCP header
    tcphdr* th;    // the TCP header, a copy of the pattern
    device* dev;
    CtlFailure failure;
};

// A forced 58-byte buffer (charged to sk when given), its link and IP headers
// built to daddr with `length` as IP's length, and the pattern header copied
// behind them.
CtlSegment tcp_build_ctl(sock* sk, proto* prot, uint32_t saddr, uint32_t daddr, device* dev, options* opt,
                         int length, int tos, int ttl, const tcphdr* pattern);
// Clears every flag and the reserved bits.
void tcp_clear_flags(tcphdr* th);

// Bytes from the TCP header to the end of a built or received buffer.
long tcp_segment_size(sk_buff* skb);

// A place in a buffer chain.
struct ChainPos {
    NetMsg* msg;
    unsigned char* at;
};
// The place `offset` bytes past `base` (inside skb's chain); msg null when the
// chain is shorter.
ChainPos tcp_chain_pos(sk_buff* skb, unsigned char* base, unsigned offset);
// Copies n bytes between chain places; answers the bytes copied.
unsigned tcp_chain_copy(ChainPos to, ChainPos from, unsigned n);
