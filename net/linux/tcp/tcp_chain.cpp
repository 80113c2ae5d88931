// Places in a segment's buffer chain, for payload bytes that may lie in a
// later piece than the header.
#include "net/linux/tcp/tcp_segment.h"
#include <string.h>

// Finds and copies bytes across a chain of message pieces: tcp_chain_pos turns an offset into a
// piece and an address, and tcp_chain_copy moves bytes between two such positions.
long tcp_segment_size(sk_buff* skb) {
    return long(skb->len) - long(reinterpret_cast<unsigned char*>(skb->h.th) - skb->msgbuf->data);
}

ChainPos tcp_chain_pos(sk_buff* skb, unsigned char* base, unsigned offset) {
    NetMsg* msg = skb->msgbuf;
    // base must lie inside one of the pieces; otherwise the result has a null msg.
    while (msg && !(base >= msg->data && base < msg->data + msg->len))
        msg = msg->next;
    while (msg) {
        // If base has 20 bytes left in its piece, offset 24 becomes offset 4 in the next.
        unsigned left = unsigned(msg->data + msg->len - base);
        if (offset < left)
            return ChainPos{msg, base + offset};
        offset -= left;
        msg = msg->next;
        if (msg)
            base = msg->data;
    }
    return ChainPos{nullptr, nullptr};
}

unsigned tcp_chain_copy(ChainPos to, ChainPos from, unsigned n) {
    unsigned done = 0;
    while (done < n && to.msg && from.msg) {
        unsigned toLeft = unsigned(to.msg->data + to.msg->len - to.at);
        unsigned fromLeft = unsigned(from.msg->data + from.msg->len - from.at);
        // Each run stops at the nearer piece end, and the copy returns short if either chain runs
        // out.
        unsigned run = n - done;
        if (toLeft < run)
            run = toLeft;
        if (fromLeft < run)
            run = fromLeft;
        memcpy(to.at, from.at, run);
        done += run;
        to.at += run;
        from.at += run;
        if (to.at == to.msg->data + to.msg->len && (to.msg = to.msg->next))
            to.at = to.msg->data;
        if (from.at == from.msg->data + from.msg->len && (from.msg = from.msg->next))
            from.at = from.msg->data;
    }
    return done;
}
