// The interface layer uncut on the test kernel with the socket layer, over a
// fake Ethernet driver that records its ioctl calls.
#pragma once
#include <string.h>
#include <string>
#include <vector>
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/routing/tests/FakeResolveMulti.h"
#include "net/bsd/sys/route.h"
#include "net/bsddrv/tests/SocketFixture.h"

// Lets tests drive the interface layer through its own entry points, with a FakePort in the
// driver's place. attach() fills in a port's ifnet and hands it to _if_attach; requests that reach
// the driver then come back through fakeIoctl, which notes the command in the port's list. A test
// makes a request through ioctl() and compares its result, that list and the ifnet fields with
// what it expects. SetUp resets the layer's global state, so it has to run before a port is
// attached.
struct ifnet* _ifunit(const char* name);
void _if_attach(struct ifnet* ifp);
int _ifioctl(struct socket* so, u_long cmd, caddr_t data, struct proc* p);
int _if_addmulti(struct ifnet* ifp, struct sockaddr* sa, struct ifmultiaddr** retifma);
int _if_delmulti(struct ifnet* ifp, struct sockaddr* sa);
struct ifaddr* _ifa_ifwithaddr(struct sockaddr* addr);
struct ifaddr* _ifa_ifwithnet(struct sockaddr* addr);
struct ifaddr* _ifaof_ifpforaddr(struct sockaddr* addr, struct ifnet* ifp);
void _register_netisr(int number, netisr_t handler, struct ifqueue* queue);
void _schednetisr(int number);
int _if_simloop(struct ifnet* ifp, struct mbuf* m, int af, int hlen);
struct ifnet* _get_loif(void);

namespace iftest {
// An Ethernet port's record: the interface, then its hardware address.
struct FakePort {
    // Must stay the first member, because portOf casts an ifnet pointer straight to the port. The
    // address bytes follow it directly, where if_setlladdr writes them when it is given nothing
    // but the ifnet.
    struct ifnet ifp;
    u_char enaddr[6];
    std::vector<u_long> ioctls;
    int watchdogs = 0;
    int mtuResult = 0;
};

inline FakePort* portOf(struct ifnet* ifp) { return reinterpret_cast<FakePort*>(ifp); }

inline int fakeIoctl(struct ifnet* ifp, u_long cmd, caddr_t data) {
    portOf(ifp)->ioctls.push_back(cmd);
    if (cmd == SIOCSIFMTU) {
        // A nonzero mtuResult plays a driver that refuses: the MTU keeps its old value and the
        // error goes back to the caller.
        if (portOf(ifp)->mtuResult == 0)
            ifp->if_mtu = reinterpret_cast<struct ifreq*>(data)->ifr_mtu;
        return portOf(ifp)->mtuResult;
    }
    return 0;
}

inline void fakeWatchdog(struct ifnet* ifp) { portOf(ifp)->watchdogs++; }

inline struct sockaddr inetAddr(int a, int b, int c, int d) {
    struct sockaddr sa = {};
    sa.sa_len = sizeof(struct sockaddr_in);
    sa.sa_family = AF_INET;
    // sa_data begins at the port, so the four address bytes are elements 2 to 5 and the port stays
    // zero.
    sa.sa_data[2] = char(a), sa.sa_data[3] = char(b), sa.sa_data[4] = char(c), sa.sa_data[5] = char(d);
    return sa;
}

inline int handlerRuns[32];
inline void handler2() { handlerRuns[2]++; }
inline void handler5() { handlerRuns[5]++; }

class IfTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        Koral_driverFixupKernelInterface(&kernel.area);  // the time of day fails, as under the PROM
        bsdenv_libinit();
        // The interface layer counts in globals such as if_index that outlast a test. Without this
        // reset the first port of the next test would not get index 1.
        if_zero_statics();
        netisr_zero_statics();
        memset(handlerRuns, 0, sizeof(handlerRuns));
    }

    FakePort* attach(const char* name, int unit, int type = IFT_ETHER, bool withDriver = true) {
        // The port lives on the heap because the layer keeps pointers into it, and growing the
        // vector must not move it.
        ports.push_back(std::make_unique<FakePort>());
        FakePort* port = ports.back().get();
        memset(&port->ifp, 0, sizeof(port->ifp));
        port->ifp.if_name = name;
        port->ifp.if_unit = short(unit);
        port->ifp.if_type = u_char(type);
        port->ifp.if_addrlen = type == IFT_ETHER ? 6 : 0;
        port->ifp.if_mtu = 1500;
        port->ifp.if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
        port->ifp.if_snd.ifq_maxlen = 50;
        if (withDriver) {
            port->ifp.if_ioctl = fakeIoctl;
            port->ifp.if_resolvemulti = fakeResolvemulti;
        }
        port->ifp.if_watchdog = fakeWatchdog;
        // Comes last, since attaching builds the link-level address from the name, unit and type
        // set above.
        _if_attach(&port->ifp);
        return port;
    }

    // A packet of the given mbuf sizes; clusters for sizes above MHLEN.
    static struct mbuf* chain(std::vector<int> sizes) {
        struct mbuf* head = nullptr;
        struct mbuf** tail = &head;
        int total = 0;
        for (int size : sizes) {
            struct mbuf* m = head ? m_get(M_DONTWAIT, MT_DATA) : m_gethdr(M_DONTWAIT, MT_DATA);
            if (size > MHLEN)
                MCLGET(m, M_DONTWAIT);
            // The fill byte depends on the bytes before it, so neighbouring segments usually
            // differ: for sizes 2048 and 952 the second gets 0x11 + 2048 % 7 = 0x15.
            memset(mtod(m, char*), 0x11 + total % 7, size);
            m->m_len = size;
            total += size;
            *tail = m;
            tail = &m->m_next;
        }
        head->m_pkthdr.len = total;
        return head;
    }

    int ioctl(u_long cmd, const char* name, struct ifreq* ifr) {
        strncpy(ifr->ifr_name, name, IFNAMSIZ);
        return _ifioctl(socketOf(socketFd()), cmd, reinterpret_cast<caddr_t>(ifr), nullptr);
    }
    int socketFd() {
        if (fd < 0)
            fd = udpSocket(0);
        return fd;
    }

    // An internet address record with its netmask, put at the end of the list.
    struct ifaddr* addInet(FakePort* port, struct sockaddr addr, struct sockaddr mask) {
        auto* rec = new InetAddr{};
        rec->addr = addr;
        rec->mask = mask;
        rec->ifa.ifa_addr = &rec->addr;
        rec->ifa.ifa_netmask = &rec->mask;
        rec->ifa.ifa_ifp = &port->ifp;
        TAILQ_INSERT_TAIL(&port->ifp.if_addrhead, &rec->ifa, ifa_link);
        inetAddrs.emplace_back(rec);
        return &rec->ifa;
    }
    struct InetAddr {
        struct ifaddr ifa;
        struct sockaddr addr, mask;
    };

    std::vector<std::unique_ptr<FakePort>> ports;
    std::vector<std::unique_ptr<InetAddr>> inetAddrs;
    int fd = -1;
};
}  // namespace iftest
