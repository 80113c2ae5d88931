// libFuzzer target: datagrams into IP input of the uncut Internet drivers
// (ICMP, UDP and raw IP behind it) on the test kernel, whose allocation is the host's malloc.
// Each datagram sits in an exact-length host buffer attached to an mbuf as
// external storage, so a read past it is caught. The first input byte picks
// the link-level marks (bit 0 broadcast, bit 1 multicast); the rest is the
// datagram. Answers go to an output function that frees them. Two UDP
// sockets share port 7 (the seeds' port), so datagrams are appended to a
// socket and broadcasts fan out to both; a raw socket of protocol 0 takes
// every datagram that reaches raw IP. Their queues are read after each input.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <map>
#include "net/bsd/netinet/if_ether.h"
#include "net/bsd/netinet/igmp_var.h"
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/in_rmx.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/tests/InetJoin.h"
#include "net/bsd/routing/tests/FakeResolveMulti.h"
#include "net/bsd/routing/tests/fuzz/FuzzStack.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsddrv/exports/ipv4_funcs.h"

void _if_attach(struct ifnet* ifp);
struct ifaddr** _get_ifnet_addrs(void);

namespace {
// References of the external buffers (an answer or a loop-back may share one).
std::map<caddr_t, int> references;
void addReference(caddr_t buffer, u_int) { references[buffer]++; }
void dropReference(caddr_t buffer, u_int) {
    if (--references[buffer] == 0) {
        references.erase(buffer);
        ::free(buffer);
    }
}

int sink(struct ifnet*, struct mbuf* m, struct sockaddr*, struct rtentry*) {
    m_freem(m);
    return 0;
}
int acceptIoctl(struct ifnet*, u_long, caddr_t) { return 0; }

struct Stack : fuzzstack::FuzzStack {
    static constexpr u_short udpPort = 7;
    struct ifnet ifp = {};
    uint32_t du[6] = {};
    int udp[2] = {-1, -1};
    int raw = -1;

    Stack() {
        struct ipua_join join;
        inettest::joinInet(join, du);
        route(join.domain);

        ifp.if_name = "eth";
        ifp.if_type = IFT_ETHER;
        ifp.if_addrlen = 6;
        ifp.if_mtu = 1500;
        ifp.if_flags = short(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
        ifp.if_snd.ifq_maxlen = 50;
        ifp.if_ioctl = acceptIoctl;
        ifp.if_resolvemulti = iftest::fakeResolvemulti;
        ifp.if_output = sink;
        _if_attach(&ifp);
        auto* sdl = reinterpret_cast<struct sockaddr_dl*>(_get_ifnet_addrs()[ifp.if_index - 1]->ifa_addr);
        sdl->sdl_alen = 6;
        memcpy(LLADDR(sdl), "\x02\x00\x00\x00\x00\x02", 6);

        struct in_aliasreq ifra = {};
        strncpy(ifra.ifra_name, "eth0", sizeof ifra.ifra_name);
        ifra.ifra_addr = in_sockaddr(htonl(0x0a090002));
        ifra.ifra_mask = in_sockaddr(htonl(0xffffff00));
        _in_control(nullptr, SIOCAIFADDR, reinterpret_cast<caddr_t>(&ifra), &ifp, nullptr);
        bindUdp();
        if ((raw = sock_ops.sock_socket(AF_INET, SOCK_RAW, 0)) < 0)
            __builtin_trap();
    }

    // Both sockets reuse the port; the second also asks for each datagram's
    // destination address, so its datagrams carry control data.
    void bindUdp() {
        int on = 1;
        for (int& s : udp) {
            s = sock_ops.sock_socket(AF_INET, SOCK_DGRAM, 0);
            struct sockaddr_in sin = in_sockaddr(INADDR_ANY, htons(udpPort));
            if (s < 0 || sock_ops.sock_setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
                sock_ops.sock_bind(s, &sin, sizeof sin) != 0)
                __builtin_trap();
        }
        if (sock_ops.sock_setsockopt(udp[1], IPPROTO_IP, IP_RECVDSTADDR, &on, sizeof on) != 0)
            __builtin_trap();
    }
    void drainSockets() {
        static char buffer[10000];
        for (int s : {udp[0], udp[1], raw}) {
            struct sockaddr_in from;
            int length = sizeof from;
            while (sock_ops.sock_recvfrom(s, buffer, sizeof buffer, MSG_DONTWAIT, &from, &length) >= 0)
                length = sizeof from;
        }
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stack stack;
    if (size < 1)
        return 0;
    int marks = (data[0] & 1 ? M_BCAST : 0) | (data[0] & 2 ? M_MCAST : 0);
    data++;
    size--;
    auto buffer = static_cast<caddr_t>(::malloc(size ? size : 1));
    memcpy(buffer, data, size);
    references[buffer] = 1;
    try {
        struct mbuf* m;
        MGETHDR(m, M_DONTWAIT, MT_DATA);
        m->m_ext.ext_buf = buffer;
        m->m_ext.ext_size = u_int(size);
        m->m_ext.ext_free = dropReference;
        m->m_ext.ext_ref = addReference;
        m->m_flags |= M_EXT | marks;
        m->m_data = buffer;
        m->m_len = m->m_pkthdr.len = int(size);
        m->m_pkthdr.rcvif = &stack.ifp;
        ip_input(m);
        ipintr();  // looped-back copies
        ip_slowtimo();
        stack.drainSockets();
    } catch (const KernelReset&) {
        __builtin_trap();  // a broken invariant of the pool
    }
    stack.kernel.printed.clear();
    return 0;
}
