// The routing socket: requests and their echo, refused messages, changes,
// announcements of interfaces and memberships, and the sysctl dump.
#include "net/bsd/routing/tests/RouteFixture.h"

namespace routetest {

Bytes addDefault(int seq = 7) {
    return routeMessage(RTM_ADD, RTF_UP | RTF_GATEWAY | RTF_STATIC, RTA_DST | RTA_GATEWAY | RTA_NETMASK,
                        {inet(0, 0, 0, 0), inet(10, 1, 2, 1), {2, 2}}, seq);
}

TEST_F(RouteTest, TheSenderAndEveryOtherRoutingSocketReadTheEcho) {
    int sender = routeSocket(), other = routeSocket();
    EXPECT_EQ(route_cb.any_count, 2);
    EXPECT_EQ(route_cb.ip_count, 0) << "protocol 0 counts only in all";
    Bytes request = addDefault();
    ASSERT_EQ(write(sender, request), int(request.size()));
    Bytes echo = request;
    // On success the echo is the request byte for byte, with RTF_DONE as the one difference, so
    // the whole message can be compared at once.
    reinterpret_cast<struct rt_msghdr*>(echo.data())->rtm_flags |= RTF_DONE;
    EXPECT_EQ(read(sender), echo);
    EXPECT_EQ(read(other), echo);
    struct rtentry* rt = lookup(99, 0, 0, 1);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->rt_flags, u_long(RTF_UP | RTF_GATEWAY | RTF_STATIC));
    EXPECT_EQ(rt->rt_refcnt, 0) << "the add's reference is dropped";
    closeSocket(other);
    closeSocket(sender);
    EXPECT_EQ(route_cb.any_count, 0);
}

TEST_F(RouteTest, BadMessagesAreRefused) {
    int s = routeSocket();
    Bytes good = addDefault();
    // One byte less than the 92-byte header. The length field is set to 91 as well, so the message
    // is consistent and only its size can be the reason for the refusal.
    Bytes shortOne(good.begin(), good.begin() + 91);
    reinterpret_cast<struct rt_msghdr*>(shortOne.data())->rtm_msglen = 91;
    Bytes lying = good;
    reinterpret_cast<struct rt_msghdr*>(lying.data())->rtm_msglen = u_short(good.size() + 4);
    Bytes version4 = good;
    reinterpret_cast<struct rt_msghdr*>(version4.data())->rtm_version = 4;
    auto withAddress = [](Bytes address, int bit) {
        // Addresses follow the header in rising bit order. RTA_IFP and RTA_IFA both rank above
        // RTA_GATEWAY, so the address under test goes last in the list. RTF_HOST makes this a host
        // route, which needs no mask.
        int addrs = RTA_DST | RTA_GATEWAY | bit;
        std::vector<Bytes> list = {inet(10, 4, 0, 0), inet(10, 1, 2, 1)};
        list.push_back(address);
        return routeMessage(RTM_ADD, RTF_UP | RTF_GATEWAY | RTF_HOST, addrs, list);
    };
    Bytes inet8 = inet(10, 1, 2, 1);
    inet8[0] = 8;
    inet8.resize(8);
    Bytes inet255 = inet(10, 1, 2, 1);
    inet255[0] = 255;
    Bytes link4 = {4, AF_LINK, 1, 0};
    Bytes dst8 = routeMessage(RTM_ADD, RTF_UP | RTF_GATEWAY, RTA_DST | RTA_GATEWAY, {inet8, inet(10, 1, 2, 1)});
    Bytes gate255 = routeMessage(RTM_ADD, RTF_UP | RTF_GATEWAY, RTA_DST | RTA_GATEWAY, {inet(10, 4, 0, 0), inet255});
    // A length of 255 rounds up to 256, so the message grows to 92 + 16 + 256 = 364 bytes and the
    // gateway lies wholly inside it. The refusal then rests on the address length, not on running
    // past the end as in the next message.
    gate255.resize(92 + 16 + 256);
    reinterpret_cast<struct rt_msghdr*>(gate255.data())->rtm_msglen = u_short(gate255.size());
    Bytes past = routeMessage(RTM_ADD, RTF_UP | RTF_GATEWAY, RTA_DST | RTA_GATEWAY, {inet(10, 4, 0, 0), inet255});
    Bytes dst40(16);
    dst40[0] = 16;
    dst40[1] = 40;
    Bytes family40 = routeMessage(RTM_ADD, RTF_UP, RTA_DST | RTA_GATEWAY, {dst40, inet(10, 1, 2, 1)});
    Bytes noDst = routeMessage(RTM_ADD, RTF_UP, RTA_GATEWAY, {inet(10, 1, 2, 1)});
    Bytes noGate = routeMessage(RTM_ADD, RTF_UP, RTA_DST, {inet(10, 4, 0, 0)});
    Bytes badType = routeMessage(RTM_MISS, RTF_UP, RTA_DST, {inet(10, 4, 0, 0)});
    struct {
        const char* what;
        Bytes message;
        int error;
    } const cases[] = {
        {"91 bytes", shortOne, osErrInvalid},
        {"length field beyond the data", lying, osErrInvalid},
        {"version 4", version4, osErrProtocolNotSupported},
        {"internet destination of 8", dst8, osErrInvalid},
        {"internet gateway of 255", gate255, osErrInvalid},
        {"an address past the end", past, osErrInvalid},
        {"interface address of 8", withAddress(inet8, RTA_IFA), osErrInvalid},
        {"link-level interface of 4", withAddress(link4, RTA_IFP), osErrInvalid},
        {"link-level gateway of 4",
         routeMessage(RTM_ADD, RTF_UP, RTA_DST | RTA_GATEWAY, {inet(10, 4, 0, 0), link4}), osErrInvalid},
        {"family 40", family40, osErrInvalid},
        {"no destination", noDst, osErrInvalid},
        {"add without gateway", noGate, osErrInvalid},
        {"a type not asked for", badType, osErrNotSupported},
    };
    for (auto& c : cases) {
        EXPECT_EQ(write(s, c.message), -c.error) << c.what;
        // A refused message is echoed too, at its full size; reading it here also leaves the queue
        // empty for the next case.
        Bytes echo = read(s);
        ASSERT_EQ(echo.size(), c.message.size()) << c.what;
        // The error can be put only into a message that passed the first size checks. The 91-byte
        // message and the one whose length field is 4 too large fail there, so their echoes keep
        // errno 0. The size test comes first so that the header of a short message is not read
        // here.
        bool copied = c.message.size() >= 92 && header(c.message)->rtm_msglen == c.message.size();
        EXPECT_EQ(header(echo)->rtm_errno, copied ? c.error : 0) << c.what << ": the error travels in the echo";
    }
    EXPECT_EQ(lookup(10, 4, 0, 0), nullptr) << "nothing was added";
}

TEST_F(RouteTest, GetReportsTheExactRouteOrNoSuchRoute) {
    int s = routeSocket();
    ASSERT_GT(write(s, addDefault()), 0);
    readAll(s);
    Bytes get = routeMessage(RTM_GET, 0, RTA_DST | RTA_NETMASK, {inet(10, 1, 3, 0), inet(255, 255, 255, 0)});
    EXPECT_EQ(write(s, get), -osErrNoSuchProcess);
    Bytes echo = read(s);
    EXPECT_EQ(header(echo)->rtm_errno, osErrNoSuchProcess);
    EXPECT_EQ(header(echo)->rtm_flags & RTF_DONE, 0);

    // The empty RTA_IFP address carries no data and only asks for the interface; the reply then
    // holds both the interface's link-level address and its own address.
    get = routeMessage(RTM_GET, 0, RTA_DST | RTA_NETMASK | RTA_IFP, {inet(10, 1, 2, 0), inet(255, 255, 255, 0), {}}, 9);
    ASSERT_GT(write(s, get), 0);
    echo = read(s);
    const struct rt_msghdr* h = header(echo);
    EXPECT_EQ(h->rtm_errno, 0);
    EXPECT_EQ(h->rtm_seq, 9);
    EXPECT_EQ(h->rtm_flags, RTF_UP | RTF_DONE);
    EXPECT_EQ(h->rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_NETMASK | RTA_IFP | RTA_IFA);
    EXPECT_EQ(h->rtm_index, eth0->ifp.if_index);
    // Header, destination, gateway, mask, link-level address and interface address: 92 + 16 + 16 +
    // 8 + 56 + 16 = 204. The gateway therefore starts at 92 + 16 = 108, and for an interface route
    // it is the interface's own address.
    EXPECT_EQ(echo.size(), 92u + 16 + 16 + 8 + 56 + 16);
    EXPECT_EQ(Bytes(echo.begin() + 92, echo.begin() + 108), inet(10, 1, 2, 0));
    EXPECT_EQ(Bytes(echo.begin() + 108, echo.begin() + 124), inet(10, 1, 2, 3));
}

TEST_F(RouteTest, DeleteReportsTheDeletedRoute) {
    int s = routeSocket();
    ASSERT_GT(write(s, addDefault()), 0);
    readAll(s);
    Bytes del = routeMessage(RTM_DELETE, 0, RTA_DST | RTA_NETMASK, {inet(0, 0, 0, 0), {2, 2}}, 11);
    ASSERT_GT(write(s, del), 0);
    Bytes echo = read(s);
    const struct rt_msghdr* h = header(echo);
    EXPECT_EQ(h->rtm_type, RTM_DELETE);
    EXPECT_EQ(h->rtm_flags, RTF_GATEWAY | RTF_STATIC | RTF_DONE) << "the route's flags, UP cleared";
    EXPECT_EQ(h->rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_NETMASK);
    // The request named no gateway; this one comes from the deleted route, which must stay
    // readable until the reply is built.
    EXPECT_EQ(Bytes(echo.begin() + 108, echo.begin() + 124), inet(10, 1, 2, 1));
    EXPECT_EQ(echo.size(), 92u + 16 + 16 + 4) << "the zero mask takes 4 bytes";
    EXPECT_EQ(lookup(99, 0, 0, 1), nullptr);
    // rttrash counts routes that have left the tree but are still referenced, so 0 means that the
    // reply's hold on the route was released.
    EXPECT_EQ(rttrash, 0);
    EXPECT_EQ(write(s, del), -osErrNoSuchProcess);
}

TEST_F(RouteTest, WithoutUseLoopbackTheSenderIsSkippedAndAloneDropsTheReply) {
    int sender = routeSocket();
    int off = 0;
    ASSERT_EQ(dds_setsockopt(sender, SOL_SOCKET, SO_USELOOPBACK, &off, sizeof off), 0);
    ASSERT_GT(write(sender, addDefault()), 0);
    EXPECT_TRUE(read(sender).empty());
    EXPECT_NE(lookup(99, 0, 0, 1), nullptr) << "the request itself was done";
    // Opened only after the add, so the first message it can hold is the echo of the delete.
    int other = routeSocket();
    Bytes del = routeMessage(RTM_DELETE, 0, RTA_DST | RTA_NETMASK, {inet(0, 0, 0, 0), {2, 2}});
    ASSERT_GT(write(sender, del), 0);
    EXPECT_TRUE(read(sender).empty());
    Bytes echo = read(other);
    ASSERT_FALSE(echo.empty());
    EXPECT_EQ(header(echo)->rtm_type, RTM_DELETE);
    // The sender is passed over by blanking its family while the reply is handed round. If the
    // family were not restored, the socket would miss later messages too.
    EXPECT_EQ(sotorawcb(socketOf(sender))->rcb_proto.sp_family, AF_ROUTE) << "the family is given back";
}

TEST_F(RouteTest, ChangeAndLockUpdateGatewayMetricsAndLocks) {
    int s = routeSocket();
    ASSERT_GT(write(s, addDefault()), 0);
    readAll(s);
    Bytes change = routeMessage(RTM_CHANGE, 0, RTA_DST | RTA_GATEWAY | RTA_NETMASK,
                                {inet(0, 0, 0, 0), inet(10, 1, 2, 254), {2, 2}});
    auto* h = reinterpret_cast<struct rt_msghdr*>(change.data());
    // rtm_inits selects which metrics and which lock bits the message may touch. MTU is named and
    // locked, HOPCOUNT is named but not locked, and RTT is locked but not named, so the result is
    // a lock on MTU alone.
    h->rtm_inits = RTV_MTU | RTV_HOPCOUNT;
    h->rtm_rmx.rmx_mtu = 1400;
    h->rtm_rmx.rmx_hopcount = 3;
    h->rtm_rmx.rmx_rtt = 99;
    h->rtm_rmx.rmx_locks = RTV_MTU | RTV_RTT;
    ASSERT_GT(write(s, change), 0);
    EXPECT_EQ(header(read(s))->rtm_errno, 0);
    // Changes and locks work on the entry in place, so this pointer stays good for the checks
    // after the later writes.
    struct rtentry* rt = lookup(99, 0, 0, 1);
    EXPECT_EQ(memcmp(rt->rt_gateway, inet(10, 1, 2, 254).data(), 16), 0);
    EXPECT_EQ(rt->rt_rmx.rmx_mtu, 1400u);
    EXPECT_EQ(rt->rt_rmx.rmx_hopcount, 3u);
    EXPECT_EQ(rt->rt_rmx.rmx_rtt, 0u) << "not named in inits";
    EXPECT_EQ(rt->rt_rmx.rmx_locks, u_long(RTV_MTU)) << "only named bits take the message's locks";

    Bytes lock = routeMessage(RTM_LOCK, 0, RTA_DST | RTA_NETMASK, {inet(0, 0, 0, 0), {2, 2}});
    h = reinterpret_cast<struct rt_msghdr*>(lock.data());
    // Both bits are named, but only SSTHRESH is in rmx_locks: the MTU lock set above is cleared
    // and SSTHRESH takes its place.
    h->rtm_inits = RTV_MTU | RTV_SSTHRESH;
    h->rtm_rmx.rmx_locks = RTV_SSTHRESH;
    h->rtm_rmx.rmx_mtu = 9000;
    ASSERT_GT(write(s, lock), 0);
    EXPECT_EQ(rt->rt_rmx.rmx_locks, u_long(RTV_SSTHRESH));
    EXPECT_EQ(rt->rt_rmx.rmx_mtu, 1400u) << "a lock sets no metric";
    Bytes shortLink = {8, AF_LINK, 0, 0, IFT_ETHER, 0, 0, 0};  // no index, no name
    Bytes byInterface = routeMessage(RTM_CHANGE, 0, RTA_DST | RTA_NETMASK | RTA_IFP,
                                     {inet(0, 0, 0, 0), {2, 2}, shortLink});
    EXPECT_GT(write(s, byInterface), 0) << "a link-level address shorter than the interface's mask names none";
    EXPECT_EQ(rt->rt_ifa, eth0Addr);
    readAll(s);
    Bytes far = routeMessage(RTM_CHANGE, 0, RTA_DST | RTA_GATEWAY | RTA_NETMASK,
                             {inet(0, 0, 0, 0), inet(40, 0, 0, 1), {2, 2}});
    EXPECT_EQ(write(s, far), -osErrRouteLoops) << "the default route would be its own gateway route";
}

TEST_F(RouteTest, InterfaceAndMembershipChangesAreAnnounced) {
    struct rt_addrinfo info = {};
    // A marker value: building a message would overwrite it with the bits of the addresses
    // written, so finding it unchanged shows that the call returned early.
    info.rti_addrs = 0x55;
    struct sockaddr dst = inetAddr(1, 2, 3, 4);
    info.rti_info[RTAX_DST] = &dst;
    _rt_missmsg(RTM_MISS, &info, 0, 0);
    EXPECT_EQ(info.rti_addrs, 0x55) << "with no routing socket no message is built";

    int s = routeSocket();
    if_down(&eth0->ifp);
    Bytes m = read(s);
    // 96 bytes is the interface header alone, with no address after it.
    ASSERT_EQ(m.size(), 96u);
    auto* ifm = reinterpret_cast<const struct if_msghdr*>(m.data());
    EXPECT_EQ(ifm->ifm_type, RTM_IFINFO);
    EXPECT_EQ(ifm->ifm_index, eth0->ifp.if_index);
    EXPECT_EQ(ifm->ifm_flags & IFF_UP, 0);
    EXPECT_EQ(ifm->ifm_data.ifi_mtu, 1500u);
    if_up(&eth0->ifp);
    m = read(s);
    EXPECT_EQ(reinterpret_cast<const struct if_msghdr*>(m.data())->ifm_flags & IFF_UP, IFF_UP);

    struct sockaddr group = inetAddr(224, 1, 2, 3);
    ASSERT_EQ(_if_addmulti(&eth0->ifp, &group, nullptr), 0);
    std::vector<Bytes> seen = readAll(s);
    ASSERT_EQ(seen.size(), 1u) << "the link-level group is not announced on its own";
    auto* ifmam = reinterpret_cast<const struct ifma_msghdr*>(seen[0].data());
    EXPECT_EQ(ifmam->ifmam_type, RTM_NEWMADDR);
    EXPECT_EQ(ifmam->ifmam_addrs, RTA_IFA | RTA_IFP | RTA_GATEWAY);
    EXPECT_EQ(ifmam->ifmam_index, eth0->ifp.if_index);
    EXPECT_EQ(seen[0].size(), 16u + 56 + 56 + 16) << "gateway (link-level group), interface, group";
    // The group travels as RTA_IFA, the highest of the three bits, so it is the last 16 bytes.
    EXPECT_EQ(Bytes(seen[0].end() - 16, seen[0].end()), inet(224, 1, 2, 3));
    ASSERT_EQ(_if_delmulti(&eth0->ifp, &group), 0);
    seen = readAll(s);
    ASSERT_FALSE(seen.empty());
    // The type byte follows the 2-byte length and the version byte, at offset 3 in these messages.
    EXPECT_EQ(seen[0][3], RTM_DELMADDR);
}

TEST_F(RouteTest, TheSysctlDumpListsRoutesAndInterfaces) {
    int s = routeSocket();
    ASSERT_GT(write(s, addDefault()), 0);
    std::vector<char> out(4096);
    struct sysctl_req req = {out.data(), out.size(), 0};
    // The second slot is the address family, 0 taking all; the third picks the operation and the
    // fourth is its argument.
    int dump[4] = {0, 0, 1, 0};
    ASSERT_EQ(sysctl_rtsock(dump, 4, 0, &req), 0);
    // Each route has 92 + 16 + 16 = 124 bytes before its mask. The masks take 4 and 8 bytes, so
    // the total is 128 + 132 = 260.
    ASSERT_EQ(req.oldidx, 2 * (92u + 16 + 16) + 4 + 8) << "the default route, then 10.1.2/24";
    auto* first = reinterpret_cast<struct rt_msghdr*>(out.data());
    EXPECT_EQ(first->rtm_type, RTM_GET);
    EXPECT_EQ(first->rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_NETMASK);
    EXPECT_EQ(first->rtm_flags, RTF_UP | RTF_GATEWAY | RTF_STATIC);
    EXPECT_EQ(first->rtm_index, eth0->ifp.if_index);
    EXPECT_EQ(first->rtm_seq, 0);

    int byFlags[4] = {0, AF_INET, 2, RTF_STATIC};
    req = {out.data(), out.size(), 0};
    ASSERT_EQ(sysctl_rtsock(byFlags, 4, 0, &req), 0);
    EXPECT_EQ(req.oldidx, 92u + 16 + 16 + 4) << "only the static route";

    int iflist[4] = {0, AF_INET, 3, 0};
    req = {out.data(), out.size(), 0};
    ASSERT_EQ(sysctl_rtsock(iflist, 4, 0, &req), 0);
    // An interface message with its link-level address (96 + 56), then an address message of 20
    // bytes with mask and address of 16 each: 204 in all. The second message thus starts at 96 +
    // 56.
    ASSERT_EQ(req.oldidx, 96u + 56 + 20 + 16 + 16);
    EXPECT_EQ(reinterpret_cast<struct if_msghdr*>(out.data())->ifm_addrs, RTA_IFP);
    auto* ifam = reinterpret_cast<struct ifa_msghdr*>(out.data() + 96 + 56);
    EXPECT_EQ(ifam->ifam_type, RTM_NEWADDR);
    EXPECT_EQ(ifam->ifam_addrs, RTA_IFA | RTA_NETMASK);

    // The first route message needs 128 bytes, so 100 cannot hold even one.
    req = {out.data(), 100, 0};
    EXPECT_EQ(sysctl_rtsock(dump, 4, 0, &req), osErrNoMemory) << "the output's error stops the walk";
    EXPECT_EQ(sysctl_rtsock(dump, 4, 1, &req), osErrNotPermitted);
    EXPECT_EQ(sysctl_rtsock(dump, 3, 0, &req), osErrInvalid);
    int other[4] = {0, 0, 4, 0};
    EXPECT_EQ(sysctl_rtsock(other, 4, 0, &req), osErrInvalid);
}

}  // namespace routetest
