// Interface addresses: the derived masks and broadcast addresses, the
// address requests and their errors, the prefix-length requests, the address
// tests and the IGMP reports of group memberships.
#include "net/bsd/netinet/tests/InetFixture.h"

namespace inettest {
// Sends address requests straight to _in_control through the fixture's addAddress and request, and
// judges them by what they leave behind. Results are read from the record firstInet finds, from
// rtinitCalls, which sees route changes on their way to the routing table, and from sent, which
// holds datagrams given to IP output. SetUp joins a fresh stack and empties both recorders, so
// counts and indexes start at zero in each test. The first address on a port also joins a
// multicast group, so adding one leaves a report in sent.
class InControlTest : public InetTest {
protected:
    // Attaches the port at the first call and returns the same one later. It takes ports[0] on
    // trust, so a test that also uses p2p has to call eth0 first.
    iftest::FakePort* eth0() {
        if (ports.empty())
            attach("eth", 0);
        return ports[0].get();
    }
    // A point-to-point port without a driver.
    iftest::FakePort* p2p() {
        iftest::FakePort* port = attach("ppp", 0, 23, false);
        // The assignment replaces whatever flags attach left, so the port does not count as a
        // broadcast interface and broadcast requests on it are refused.
        port->ifp.if_flags = IFF_POINTOPOINT;
        return port;
    }
    // The offset holds for a 20-byte header without options; IP output receives options as a
    // separate argument, so they are not in these bytes. The pointer reaches into s and lives no
    // longer than its bytes.
    static const struct igmp* igmpOf(const Sent& s) {
        return reinterpret_cast<const struct igmp*>(s.bytes.data() + sizeof(struct ip));
    }
    static const struct ip* ipOf(const Sent& s) { return reinterpret_cast<const struct ip*>(s.bytes.data()); }
};

TEST_F(InControlTest, AddressWithoutMaskTakesItsClassMask) {
    struct ifnet* ifp = &eth0()->ifp;
    // With no mask given, addAddress leaves ifra_mask zeroed, and the class of the address
    // decides: 10 is below 128, so class A and 255.0.0.0.
    ASSERT_EQ(addAddress(ifp, ip4(10, 1, 2, 3)), 0);
    struct in_ifaddr* ia = firstInet(ifp);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->ia_sockmask.sin_addr, ip4(255, 0, 0, 0));
    // The address starts at byte 4 of the sockaddr and only its first mask byte is non-zero, so
    // the length is 4 + 1 = 5.
    EXPECT_EQ(ia->ia_sockmask.sin_len, 5) << "trimmed after the last non-zero byte";
    EXPECT_EQ(ia->ia_broadaddr.sin_addr, ip4(10, 255, 255, 255));
    EXPECT_EQ(ia->ia_netbroadcast, ip4(10, 255, 255, 255));
    // ia_net is in host byte order, unlike the values ip4 makes, so it is compared with a plain
    // number.
    EXPECT_EQ(ia->ia_net, 0x0a000000u);
    EXPECT_EQ(in_interfaces, 1);
    ASSERT_EQ(rtinitCalls.size(), 1u);
    EXPECT_EQ(rtinitCalls[0].cmd, RTM_ADD);
    // No RTF_HOST here: a broadcast port gets a route to its network, a point-to-point port one to
    // its peer.
    EXPECT_EQ(rtinitCalls[0].flags, RTF_UP);
    EXPECT_TRUE(ia->ia_flags & IFA_ROUTE);
    EXPECT_EQ(TAILQ_NEXT(TAILQ_FIRST(&ifp->if_addrhead), ifa_link), &ia->ia_ifa) << "after the link-level address";

    struct sockaddr_in got;
    EXPECT_EQ(request(ifp, SIOCGIFNETMASK, 0, &got), 0);
    EXPECT_EQ(got.sin_addr, ip4(255, 0, 0, 0));
    EXPECT_EQ(request(ifp, SIOCGIFBRDADDR, 0, &got), 0);
    EXPECT_EQ(got.sin_addr, ip4(10, 255, 255, 255));
    EXPECT_EQ(request(ifp, SIOCGIFADDR, 0, &got), 0);
    EXPECT_EQ(got.sin_addr, ip4(10, 1, 2, 3));
}

TEST_F(InControlTest, AddressWithMaskNarrowsTheNetwork) {
    struct ifnet* ifp = &eth0()->ifp;
    ASSERT_EQ(addAddress(ifp, ip4(10, 1, 2, 3), ip4(255, 255, 255, 0)), 0);
    struct in_ifaddr* ia = firstInet(ifp);
    EXPECT_EQ(ia->ia_broadaddr.sin_addr, ip4(10, 1, 2, 255));
    EXPECT_EQ(ia->ia_netbroadcast, ip4(10, 255, 255, 255));
    EXPECT_EQ(ia->ia_subnet, 0x0a010200u);

    struct { uint32_t addr; int broadcast; } cases[] = {
        {ip4(10, 1, 2, 0), 1},     {ip4(10, 1, 2, 255), 1}, {ip4(10, 255, 255, 255), 1},
        {ip4(10, 0, 0, 0), 1},     {INADDR_BROADCAST, 1},   {INADDR_ANY, 1},
        {ip4(10, 1, 2, 4), 0},     {ip4(10, 1, 3, 255), 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(_in_broadcast(in_addr{c.addr}, ifp), c.broadcast) << std::hex << ntohl(c.addr);
    EXPECT_EQ(_in_localaddr(in_addr{ip4(10, 1, 2, 200)}), 1);
    EXPECT_EQ(_in_localaddr(in_addr{ip4(10, 1, 3, 1)}), 0);
}

TEST_F(InControlTest, RequestErrors) {
    struct ifnet* ifp = &eth0()->ifp;
    EXPECT_EQ(request(ifp, SIOCGIFADDR, 0), osErrAddressNotAvailable) << "no address yet";
    EXPECT_EQ(request(ifp, SIOCSIFBRDADDR, ip4(1, 2, 3, 4)), osErrAddressNotAvailable);
    EXPECT_EQ(request(nullptr, SIOCSIFADDR, ip4(1, 2, 3, 4)), osErrAddressNotAvailable) << "no interface";
    EXPECT_EQ(request(ifp, SIOCDIFADDR, ip4(1, 2, 3, 4)), osErrAddressNotAvailable);
    EXPECT_EQ(request(nullptr, 0xC0206999, 0), osErrNotSupported);
    // The address has to exist before the next request, so that the refusal comes from the kind of
    // port and not from a missing address.
    ASSERT_EQ(addAddress(ifp, ip4(10, 1, 2, 3)), 0);
    EXPECT_EQ(request(ifp, SIOCGIFDSTADDR, 0), osErrInvalid) << "not point-to-point";

    struct ifnet* ppp = &p2p()->ifp;
    EXPECT_EQ(addAddress(ppp, ip4(192, 168, 9, 1)), osErrDestinationRequired);
    EXPECT_EQ(firstInet(ppp), nullptr) << "refused before a record is made";
    ASSERT_EQ(addAddress(ppp, ip4(192, 168, 9, 1), 0, ip4(192, 168, 9, 2)), 0);
    EXPECT_EQ(request(ppp, SIOCSIFBRDADDR, ip4(192, 168, 9, 255)), osErrInvalid);
    EXPECT_EQ(request(ppp, SIOCGIFBRDADDR, 0), osErrInvalid);
    struct sockaddr_in got;
    EXPECT_EQ(request(ppp, SIOCGIFDSTADDR, 0, &got), 0);
    EXPECT_EQ(got.sin_addr, ip4(192, 168, 9, 2));
    // The peer is a single host, so its route is a host route.
    EXPECT_EQ(rtinitCalls.back().flags, RTF_UP | RTF_HOST);
}

TEST_F(InControlTest, DeleteRemovesRouteAndRecord) {
    struct ifnet* ifp = &eth0()->ifp;
    ASSERT_EQ(addAddress(ifp, ip4(10, 1, 2, 3)), 0);
    ASSERT_EQ(addAddress(ifp, ip4(10, 1, 2, 4), ip4(255, 255, 255, 255)), 0) << "an alias beside the first";
    EXPECT_EQ(request(ifp, SIOCDIFADDR, ip4(10, 1, 2, 5)), osErrAddressNotAvailable) << "exact match only";
    ASSERT_EQ(request(ifp, SIOCDIFADDR, ip4(10, 1, 2, 3)), 0);
    EXPECT_EQ(rtinitCalls.back().cmd, RTM_DELETE);
    EXPECT_EQ(rtinitCalls.back().flags, 0);
    struct sockaddr_in got;
    // With the first record gone, the same request answers with the alias.
    ASSERT_EQ(request(ifp, SIOCGIFADDR, 0, &got), 0);
    EXPECT_EQ(got.sin_addr, ip4(10, 1, 2, 4));
}

TEST_F(InControlTest, SetAddressReplacesTheRoutes) {
    struct ifnet* ifp = &eth0()->ifp;
    ASSERT_EQ(request(ifp, SIOCSIFADDR, ip4(172, 16, 0, 9)), 0);
    EXPECT_EQ(firstInet(ifp)->ia_sockmask.sin_addr, ip4(255, 255, 0, 0));
    // Drops the call made for the first address, so that entries 0 and 1 below both belong to the
    // replacement: the old route goes before the new one comes.
    rtinitCalls.clear();
    ASSERT_EQ(request(ifp, SIOCSIFADDR, ip4(192, 168, 1, 9)), 0);
    ASSERT_EQ(rtinitCalls.size(), 2u);
    EXPECT_EQ(rtinitCalls[0].cmd, RTM_DELETE);
    EXPECT_EQ(rtinitCalls[1].cmd, RTM_ADD);
    EXPECT_EQ(firstInet(ifp)->ia_addr.sin_addr, ip4(192, 168, 1, 9));
}

TEST_F(InControlTest, DriverRefusalKeepsTheOldAddress) {
    iftest::FakePort* port = eth0();
    ASSERT_EQ(addAddress(&port->ifp, ip4(10, 1, 2, 3)), 0);
    // Installed only after the first address is in, since setting that one needs the driver's
    // consent too. The driver's error must come back unchanged, and the record must return to
    // 10.1.2.3.
    port->ifp.if_ioctl = [](struct ifnet*, u_long cmd, caddr_t) { return cmd == SIOCSIFADDR ? 51 : 0; };
    EXPECT_EQ(request(&port->ifp, SIOCSIFADDR, ip4(10, 9, 9, 9)), 51);
    EXPECT_EQ(firstInet(&port->ifp)->ia_addr.sin_addr, ip4(10, 1, 2, 3));
}

TEST_F(InControlTest, PrefixLengthRequests) {
    struct ifnet* ifp = &eth0()->ifp;
    // These requests carry an if_laddrreq, not the ifreq that request fills, hence a helper of
    // their own. The record is copied to out even when the call fails.
    auto lif = [&](u_long cmd, uint32_t addr, u_int len, u_int flags = 0, struct if_laddrreq* out = nullptr) {
        struct if_laddrreq r = {};
        strncpy(r.iflr_name, "eth0", sizeof r.iflr_name);
        r.flags = flags;
        r.prefixlen = len;
        struct sockaddr_in a = in_sockaddr(addr);
        memcpy(&r.addr, &a, sizeof a);
        int error = _in_control(nullptr, cmd, reinterpret_cast<caddr_t>(&r), ifp, nullptr);
        if (out)
            *out = r;
        return error;
    };
    EXPECT_EQ(lif(SIOCALIFADDR, ip4(10, 1, 2, 3), 33), osErrInvalid);
    // IFLR_PREFIX marks the address as a prefix to search for, which makes no sense when adding
    // one.
    EXPECT_EQ(lif(SIOCALIFADDR, ip4(10, 1, 2, 3), 24, IFLR_PREFIX), osErrInvalid);
    EXPECT_EQ(lif(SIOCGLIFADDR, 0, 0), osErrAddressNotAvailable);
    ASSERT_EQ(lif(SIOCALIFADDR, ip4(10, 1, 2, 3), 24), 0);
    struct if_laddrreq got;
    // Without IFLR_PREFIX a get does not need a matching address: 0 with length 0 brings back the
    // port's address, its mask turned into the length 24.
    ASSERT_EQ(lif(SIOCGLIFADDR, 0, 0, 0, &got), 0);
    EXPECT_EQ(got.prefixlen, 24u);
    EXPECT_EQ(reinterpret_cast<struct sockaddr_in*>(&got.addr)->sin_addr, ip4(10, 1, 2, 3));
    EXPECT_EQ(lif(SIOCGLIFADDR, ip4(10, 1, 2, 3), 24, IFLR_PREFIX), osErrInvalid) << "host bits set";
    EXPECT_EQ(lif(SIOCGLIFADDR, ip4(10, 1, 2, 0), 24, IFLR_PREFIX), 0);
    EXPECT_EQ(lif(SIOCGLIFADDR, ip4(10, 1, 3, 0), 24, IFLR_PREFIX), osErrAddressNotAvailable);
    EXPECT_EQ(lif(SIOCDLIFADDR, ip4(10, 1, 2, 4), 0), osErrAddressNotAvailable);
    EXPECT_EQ(lif(SIOCDLIFADDR, ip4(10, 1, 2, 3), 0), 0);
    EXPECT_EQ(firstInet(ifp), nullptr);
    // A null record is not answered with an error code; it ends in KernelReset, so callers must
    // pass one.
    EXPECT_THROW(_in_control(nullptr, SIOCGLIFADDR, nullptr, ifp, nullptr), KernelReset);
}

TEST_F(InControlTest, MaskHelpers) {
    // The lengths lie on and beside byte boundaries, where a mask built or counted by bytes goes
    // wrong first.
    for (int len : {0, 1, 7, 8, 9, 16, 23, 24, 31, 32}) {
        uint32_t mask;
        in_len2mask(&mask, len);
        // Length 0 is set apart because shifting a 32-bit value by 32 is undefined. For 23 the
        // shift is 9, giving 0xfffffe00.
        EXPECT_EQ(ntohl(mask), len ? 0xffffffffu << (32 - len) : 0u) << len;
        EXPECT_EQ(in_mask2len(&mask), len);
    }
    struct sockaddr_in sin = in_sockaddr(ip4(255, 255, 0, 0));
    in_socktrim(&sin);
    EXPECT_EQ(sin.sin_len, 6);
    sin = in_sockaddr(0);
    in_socktrim(&sin);
    // An all-zero address trims to 0, not to the 4 bytes in front of it.
    EXPECT_EQ(sin.sin_len, 0);
    struct { uint32_t addr; int forward; } cases[] = {
        {ip4(10, 0, 0, 1), 1}, {ip4(0, 1, 2, 3), 0},   {ip4(127, 0, 0, 1), 0},
        {ip4(224, 0, 0, 1), 0}, {ip4(240, 0, 0, 1), 0}, {ip4(192, 168, 1, 1), 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(in_canforward(c.addr), c.forward) << std::hex << ntohl(c.addr);
}

TEST_F(InControlTest, AddressJoinsAllHostsAndReportsIt) {
    struct ifnet* ifp = &eth0()->ifp;
    ASSERT_EQ(addAddress(ifp, ip4(10, 1, 2, 3)), 0);
    ASSERT_EQ(sent.size(), 1u);
    const Sent& report = sent[0];
    // 20 bytes of IP header and 8 of IGMP.
    ASSERT_EQ(report.bytes.size(), 28u);
    EXPECT_EQ(igmpOf(report)->igmp_type, IGMP_V2_MEMBERSHIP_REPORT);
    EXPECT_EQ(igmpOf(report)->igmp_code, 0);
    EXPECT_EQ(igmpOf(report)->igmp_group, ip4(224, 0, 0, 1));
    // The checksum over the 8 IGMP bytes comes out as zero.
    uint32_t sum = 0;
    for (size_t i = 20; i < 28; i += 2)
        sum += uint32_t(report.bytes[i] << 8 | report.bytes[i + 1]);
    // One fold is enough for a right checksum. Here the words are 0x1600, 0x09fe, 0xe000 and
    // 0x0001, which add up to 0xffff, and its complement is zero.
    sum = (sum & 0xffff) + (sum >> 16);
    EXPECT_EQ(sum, 0xffffu);
    EXPECT_EQ(ipOf(report)->ip_dst, ip4(224, 0, 0, 1));
    EXPECT_EQ(ipOf(report)->ip_p, IPPROTO_IGMP);
    EXPECT_EQ(ipOf(report)->ip_src, 0u);
    // The length is in host order at this hand-over, and the source is still zero; both are left
    // to IP output.
    EXPECT_EQ(ipOf(report)->ip_len, 28);
    EXPECT_FALSE(report.hadOptions) << "no router-alert option";
    ASSERT_TRUE(report.hadMoptions);
    EXPECT_EQ(report.imo.imo_multicast_ifp, ifp);
    // A TTL of 1 keeps the report on the local network.
    EXPECT_EQ(report.imo.imo_multicast_ttl, 1);
    EXPECT_EQ(report.imo.imo_multicast_loop, 0);
    EXPECT_EQ(igmpstat.igps_snd_reports, 1u);

    ASSERT_EQ(addAddress(ifp, ip4(192, 168, 5, 5)), 0);
    EXPECT_EQ(sent.size(), 1u) << "a second address counts the membership, reports nothing";

    // lo0 joins without a report.
    struct ifreq ifr = {};
    *reinterpret_cast<struct sockaddr_in*>(&ifr.ifr_addr) = in_sockaddr(ip4(127, 0, 0, 1));
    ASSERT_EQ(_in_control(nullptr, SIOCSIFADDR, reinterpret_cast<caddr_t>(&ifr), &loif, nullptr), 0);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(InControlTest, LastDropOfAGroupSendsLeaveToTheGroup) {
    struct ifnet* ifp = &eth0()->ifp;
    // The port has no address in this test, so no all-hosts report comes first and sent[0] belongs
    // to this group.
    struct in_multi* a = in_addmulti(ip4(239, 1, 2, 3), ifp);
    ASSERT_NE(a, nullptr);
    struct in_multi* b = in_addmulti(ip4(239, 1, 2, 3), ifp);
    EXPECT_EQ(a, b) << "the link layer counts the second join";
    ASSERT_EQ(sent.size(), 1u);
    // This host was the last to report the group, which is what makes a leave message due at the
    // final drop.
    EXPECT_EQ(a->inm_state, u_int(IGMP_IREPORTEDLAST));
    EXPECT_GE(a->inm_timer, 1u);
    EXPECT_LE(a->inm_timer, 50u);
    // a and b are one record holding two joins, so it takes two drops. The first only lowers the
    // count; after the second the record is gone and a must not be read.
    in_delmulti(b);
    EXPECT_EQ(sent.size(), 1u);
    in_delmulti(a);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(igmpOf(sent[1])->igmp_type, IGMP_V2_LEAVE_GROUP);
    EXPECT_EQ(igmpOf(sent[1])->igmp_group, ip4(239, 1, 2, 3));
    EXPECT_EQ(ipOf(sent[1])->ip_dst, ip4(239, 1, 2, 3)) << "to the group itself";
    // Both the Internet list and the interface's own list must be empty.
    EXPECT_EQ(in_multihead.lh_first, nullptr);
    EXPECT_EQ(LIST_FIRST(&ifp->if_multiaddrs), nullptr);
}
}  // namespace inettest
