// The Internet drivers on the fuzz stack: an Ethernet interface "eth0" at
// 10.9.0.2/24 whose output keeps a copy of what it sends (when asked) and
// frees it, and datagrams put into IP input from exact-length host buffers
// attached to mbufs as external storage, so a read past one is caught.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <map>
#include <vector>
#include "net/bsd/netinet/if_ether.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/tests/InetJoin.h"
#include "net/bsd/routing/tests/FakeResolveMulti.h"
#include "net/bsd/routing/tests/fuzz/FuzzStack.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/netinet/ipv4_funcs.h"

void _if_attach(struct ifnet* ifp);
struct ifaddr** _get_ifnet_addrs(void);

namespace fuzzstack {

struct InetFuzzStack : FuzzStack {
    static constexpr uint32_t localAddress = 0x0a090002;  // 10.9.0.2, host order
    struct ifnet ifp = {};
    uint32_t du[6] = {};
    static inline bool recording = false;
    static inline std::vector<std::vector<uint8_t>> sent;  // what output took while recording

    InetFuzzStack() {
        struct ipua_join join;
        inettest::joinInet(join, du);
        route(join.domain);
        ifp.if_name = "eth";
        ifp.if_type = IFT_ETHER;
        ifp.if_addrlen = 6;
        ifp.if_mtu = 1500;
        ifp.if_flags = short(IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
        ifp.if_snd.ifq_maxlen = 50;
        ifp.if_ioctl = [](struct ifnet*, u_long, caddr_t) { return 0; };
        ifp.if_resolvemulti = iftest::fakeResolvemulti;
        ifp.if_output = output;
        _if_attach(&ifp);
        auto* sdl = reinterpret_cast<struct sockaddr_dl*>(_get_ifnet_addrs()[ifp.if_index - 1]->ifa_addr);
        sdl->sdl_alen = 6;
        memcpy(LLADDR(sdl), "\x02\x00\x00\x00\x00\x02", 6);
        struct in_aliasreq ifra = {};
        strncpy(ifra.ifra_name, "eth0", sizeof ifra.ifra_name);
        ifra.ifra_addr = in_sockaddr(htonl(localAddress));
        ifra.ifra_mask = in_sockaddr(htonl(0xffffff00));
        _in_control(nullptr, SIOCAIFADDR, reinterpret_cast<caddr_t>(&ifra), &ifp, nullptr);
    }

    static int output(struct ifnet*, struct mbuf* m, struct sockaddr*, struct rtentry*) {
        if (recording) {
            std::vector<uint8_t> bytes(size_t(m->m_pkthdr.len));
            m_copydata(m, 0, m->m_pkthdr.len, reinterpret_cast<caddr_t>(bytes.data()));
            sent.push_back(std::move(bytes));
        }
        m_freem(m);
        return 0;
    }

    // Puts a datagram into IP input (marks: M_BCAST, M_MCAST) and runs what
    // looped back.
    void input(const uint8_t* data, size_t size, int marks = 0) {
        auto buffer = static_cast<caddr_t>(::malloc(size ? size : 1));
        memcpy(buffer, data, size);
        references()[buffer] = 1;
        struct mbuf* m;
        MGETHDR(m, M_DONTWAIT, MT_DATA);
        m->m_ext.ext_buf = buffer;
        m->m_ext.ext_size = u_int(size);
        m->m_ext.ext_free = dropReference;
        m->m_ext.ext_ref = addReference;
        m->m_flags |= M_EXT | marks;
        m->m_data = buffer;
        m->m_len = m->m_pkthdr.len = int(size);
        m->m_pkthdr.rcvif = &ifp;
        ip_input(m);
        ipintr();
    }

private:
    // References of the external buffers (an answer or a loop-back may share one).
    static std::map<caddr_t, int>& references() {
        static std::map<caddr_t, int> counts;
        return counts;
    }
    static void addReference(caddr_t buffer, u_int) { references()[buffer]++; }
    static void dropReference(caddr_t buffer, u_int) {
        if (--references()[buffer] == 0) {
            references().erase(buffer);
            ::free(buffer);
        }
    }
};

}  // namespace fuzzstack
