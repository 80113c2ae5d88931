// The table of transport protocols that IP input dispatches on: 32 chains
// by protocol number.
#include "net/linux/include/protocol.h"
#include <stddef.h>
#include "net/linux/include/layers.h"
#include "net/linux/include/tcp.h"

inet_protocol* inet_protos[MAX_INET_PROTOS];

namespace {

// The three entries form a list through next, from IGMP over ICMP to TCP. Once they are added to
// the table, the same field links the hash chains instead.
inet_protocol tcp_protocol = {tcp_rcv, nullptr, tcp_err, nullptr, IPPROTO_TCP, 0, nullptr, "TCP"};
inet_protocol icmp_protocol = {icmp_rcv, nullptr, nullptr, &tcp_protocol, 1, 0, nullptr, "ICMP"};
inet_protocol igmp_protocol = {igmp_rcv, nullptr, nullptr, &icmp_protocol, 2, 0, nullptr, "IGMP"};

// Numbers 32 apart share a chain, such as 1 and 33, so users of a chain must still compare the
// number.
inet_protocol*& chainOf(unsigned char number) { return inet_protos[number & (MAX_INET_PROTOS - 1)]; }

}  // namespace

inet_protocol* inet_protocol_base = &igmp_protocol;

void inet_init_protocol() {
    for (inet_protocol*& chain : inet_protos)
        chain = nullptr;
    // Adding the entries has overwritten these links, so they are restored before the list can be
    // walked again.
    tcp_protocol.next = nullptr;
    icmp_protocol.next = &tcp_protocol;
    igmp_protocol.next = &icmp_protocol;
    inet_protocol_base = &igmp_protocol;
}

// The newest entry goes to the head, so inet_get_protocol finds it first. copy is 1 when another
// entry of the same number follows further down the chain.
void inet_add_protocol(inet_protocol* prot) {
    inet_protocol*& chain = chainOf(prot->protocol);
    prot->next = chain;
    chain = prot;
    prot->copy = 0;
    for (inet_protocol* p = prot->next; p; p = p->next)
        if (p->protocol == prot->protocol) {
            prot->copy = 1;
            break;
        }
}

inet_protocol* inet_get_protocol(unsigned char number) {
    for (inet_protocol* p = chainOf(number); p; p = p->next)
        if (p->protocol == number)
            return p;
    return nullptr;
}

// Unlinks prot and keeps the copy marks right. If it was the last of its number, the one before
// becomes the last and its copy drops to 0; if prot->copy was set, others follow and the mark
// stays. Returns -1 when prot is not in the table.
int inet_del_protocol(inet_protocol* prot) {
    inet_protocol* before = nullptr;  // the last entry of the same number ahead of prot
    for (inet_protocol** pp = &chainOf(prot->protocol); *pp; pp = &(*pp)->next) {
        inet_protocol* p = *pp;
        if (p != prot) {
            if (p->protocol == prot->protocol)
                before = p;
            continue;
        }
        *pp = p->next;
        if (before && !prot->copy)
            before->copy = 0;
        return 0;
    }
    return -1;
}
