// The source route of the last received datagram, kept for a reply.
#include <string.h>
#include "net/bsd/netinet/ip_options.h"
#include "net/bsd/sys/mbuf.h"

int ip_nhops;
struct ip_srcrt_saved ip_srcrt;

void save_rte(u_char* option, uint32_t src) {
    int olen = option[IPOPT_OLEN];
    if (olen > int(sizeof(ip_srcrt)) - (1 + int(sizeof(ip_srcrt.dst))))
        return;
    memcpy(ip_srcrt.srcopt, option, olen);
    ip_nhops = (olen - IPOPT_OFFSET - 1) / 4;
    ip_srcrt.dst = src;
}

struct mbuf* _ip_srcroute(void) {
    if (ip_nhops <= 0)
        return nullptr;
    struct mbuf* m;
    MGET(m, M_DONTWAIT, MT_HEADER);
    if (!m)
        return nullptr;
    const int optHead = int(sizeof(ip_srcrt.nop) + sizeof(ip_srcrt.srcopt));
    m->m_len = ip_nhops * 4 + 4 + optHead;
    u_char* out = mtod(m, u_char*);
    // The last hop recorded is the reply's first hop.
    memcpy(out, &ip_srcrt.route[ip_nhops - 1], 4);
    ip_srcrt.nop = IPOPT_NOP;
    ip_srcrt.srcopt[IPOPT_OFFSET] = IPOPT_MINOFF;
    memcpy(out + 4, &ip_srcrt.nop, optHead);
    u_char* q = out + 4 + optHead;
    for (int i = ip_nhops - 2; i >= 0; i--, q += 4)
        memcpy(q, &ip_srcrt.route[i], 4);
    memcpy(q, &ip_srcrt.dst, 4);  // and the datagram's source its last
    return m;
}
