// "IPv4Drv" and "InetProtos" uncut on the test kernel, joined, with the
// interface layer, the routing table, the socket layer and fake Ethernet
// ports. IP output and UDP input are the test's own recorders; rtinit calls
// are recorded on their way to the routing table.
#pragma once
#include <vector>
#include "net/bsd/netinet/if_ether.h"
#include "net/bsd/netinet/igmp_var.h"
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/in_rmx.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/tests/InetJoin.h"
#include "net/bsd/routing/tests/IfFixture.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/netinet/ipv4_funcs.h"

namespace inettest {
// A datagram handed to IP output.
struct Sent {
    std::vector<u_char> bytes;
    int flags;
    bool hadOptions;
    struct ip_moptions imo;
    bool hadMoptions;
};
inline std::vector<Sent> sent;

// One call of the transport's UDP input.
struct UdpInput {
    struct mbuf* m;
    int off, proto;
};
inline std::vector<UdpInput> udpInputs;

struct RtinitCall {
    struct ifaddr* ifa;
    int cmd, flags;
};
inline std::vector<RtinitCall> rtinitCalls;

inline int recordRtinit(struct ifaddr* ifa, int cmd, int flags) {
    rtinitCalls.push_back({ifa, cmd, flags});
    return _rtinit(ifa, cmd, flags);
}

EXPORT_DATA_TABLE_INSTANCE(nf, NF_SLOTS, allRouting)


class InetTest : public iftest::IfTest {
protected:
    void SetUp() override {
        IfTest::SetUp();
        sent.clear();
        udpInputs.clear();
        rtinitCalls.clear();
        nfTable = makeNf();
        _nf_table = &nfTable;
        struct ipua_join join;
        ASSERT_EQ(joinInet(join, du), 0x10000);
        ASSERT_EQ(join.exports, &ipv4_funcs);
        ASSERT_EQ(join.domain, &inetdomain);
        net_add_domain(join.domain);
        net_add_domain(&routedomain);
        rn_reset();
        route_zero_statics();
        route_init();
        ASSERT_NE(rt_tables[AF_INET], nullptr);
    }
    void TearDown() override {
        _nf_table = nullptr;
        _ipv4_funcs_table = nullptr;
        IfTest::TearDown();
    }

    // "RoutingTable"'s table with rtinit recorded on the way.
    static struct nf makeNf() {
        struct nf t = allRouting;
        t.rtinit = recordRtinit;
        return t;
    }

    // An Ethernet port as the Ethernet layer attaches it: its hardware address
    // after the interface record and in the link-level address.
    iftest::FakePort* attachEther(int unit, const char* mac) {
        iftest::FakePort* port = attach("eth", unit);
        memcpy(port->enaddr, mac, 6);
        auto* sdl = reinterpret_cast<struct sockaddr_dl*>(_get_ifnet_addrs()[port->ifp.if_index - 1]->ifa_addr);
        sdl->sdl_alen = 6;
        memcpy(LLADDR(sdl), mac, 6);
        return port;
    }

    // Adds (or changes) an address with SIOCAIFADDR.
    int addAddress(struct ifnet* ifp, uint32_t addr, uint32_t mask = 0, uint32_t dst = 0, uint32_t broad = 0) {
        struct in_aliasreq ifra = {};
        strncpy(ifra.ifra_name, ifp->if_name, sizeof ifra.ifra_name);
        ifra.ifra_addr = in_sockaddr(addr);
        if (mask)
            ifra.ifra_mask = in_sockaddr(mask);
        if (dst)
            ifra.ifra_dstaddr = in_sockaddr(dst);
        else if (broad)
            ifra.ifra_broadaddr = in_sockaddr(broad);
        return _in_control(nullptr, SIOCAIFADDR, reinterpret_cast<caddr_t>(&ifra), ifp, nullptr);
    }
    int request(struct ifnet* ifp, u_long cmd, uint32_t addr, struct sockaddr_in* out = nullptr) {
        struct ifreq ifr = {};
        strncpy(ifr.ifr_name, ifp ? ifp->if_name : "none", sizeof ifr.ifr_name);
        if (addr)
            *reinterpret_cast<struct sockaddr_in*>(&ifr.ifr_addr) = in_sockaddr(addr);
        int error = _in_control(nullptr, cmd, reinterpret_cast<caddr_t>(&ifr), ifp, nullptr);
        if (out)
            *out = *reinterpret_cast<struct sockaddr_in*>(&ifr.ifr_addr);
        return error;
    }
    static struct in_ifaddr* firstInet(struct ifnet* ifp) {
        for (struct in_ifaddr* ia = TAILQ_FIRST(&in_ifaddrhead); ia; ia = TAILQ_NEXT(ia, ia_link))
            if (ia->ia_ifp == ifp)
                return ia;
        return nullptr;
    }

    // The stack clock runs on: its ticks, and the callouts they post.
    void seconds(int n) {
        for (int i = 0; i < 20 * n; i++) {
            clockTick();
            runSignals();
        }
    }

    struct nf nfTable;
    uint32_t du[6] = {};
};

// The stack clock's seconds.
inline long stackSeconds() { return long(_bsdENVgruuk_tw->seconds); }

inline uint32_t ip4(int a, int b, int c, int d) { return htonl(uint32_t(a << 24 | b << 16 | c << 8 | d)); }
}  // namespace inettest
