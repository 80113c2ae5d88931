// The routing table: cloning, deletes of held routes, redirects, duplicate
// and self-gateway routes, interface-address routes and misses.
#include "net/bsd/routing/tests/RouteFixture.h"

namespace routetest {

TEST_F(RouteTest, ANetworkRouteDeletesTheClonesItCovers) {
    struct sockaddr zero = inetAddr(0, 0, 0, 0), gw = inetAddr(10, 1, 2, 1);
    // RTF_PRCLONING makes a reporting lookup through this route create a host route for the
    // address asked for.
    ASSERT_EQ(add(zero, gw, &zero, RTF_GATEWAY | RTF_PRCLONING | RTF_STATIC), 0);
    struct rtentry* deflt = lookup(12, 0, 0, 1);
    ASSERT_NE(deflt, nullptr);
    std::vector<struct sockaddr> targets = {inetAddr(10, 9, 1, 1), inetAddr(10, 200, 0, 5), inetAddr(11, 0, 0, 1)};
    for (struct sockaddr& t : targets) {
        struct rtentry* clone = _rtalloc1(&t, 1, 0);
        ASSERT_NE(clone, nullptr);
        EXPECT_NE(clone, deflt);
        EXPECT_EQ(clone->rt_parent, deflt);
        EXPECT_EQ(clone->rt_flags & (RTF_HOST | RTF_WASCLONED | RTF_PRCLONING | RTF_STATIC), RTF_HOST | RTF_WASCLONED);
        // Gives back the lookup's reference only; the clone stays in the tree and is found again
        // below.
        _rtfree(clone);
    }
    EXPECT_EQ(deflt->rt_refcnt, 3) << "each clone holds its parent";
    struct sockaddr net10 = inetAddr(10, 0, 0, 0), mask8 = inetAddr(255, 0, 0, 0);
    struct rtentry* covering = nullptr;
    ASSERT_EQ(add(net10, gw, &mask8, RTF_GATEWAY, &covering), 0);
    EXPECT_EQ(lookup(10, 9, 1, 1), covering);
    EXPECT_EQ(lookup(10, 200, 0, 5), covering);
    struct rtentry* kept = lookup(11, 0, 0, 1);
    EXPECT_EQ(kept->rt_parent, deflt) << "a clone outside 10/8 stays";
    EXPECT_EQ(deflt->rt_refcnt, 1);
    _rtfree(covering);

    // Deleting the parent takes its remaining clones with it.
    ASSERT_EQ(_rtrequest(RTM_DELETE, &zero, nullptr, &zero, 0, nullptr), 0);
    // The delete has freed the default route and its clone, so deflt and kept must not be used
    // from here on.
    EXPECT_EQ(lookup(11, 0, 0, 1), nullptr) << "neither the clone nor the default route is left";
    EXPECT_EQ(rttrash, 0);
}

TEST_F(RouteTest, ADeletedRouteStillHeldStaysUntilItsLastRelease) {
    struct sockaddr host = inetAddr(10, 5, 5, 5), gw = inetAddr(10, 1, 2, 1);
    ASSERT_EQ(add(host, gw, nullptr, RTF_GATEWAY | RTF_HOST), 0);
    // This reference keeps the entry in memory after the delete has taken it out of the tree.
    // rttrash counts such entries.
    struct rtentry* held = _rtalloc1(&host, 0, 0);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(_rtrequest(RTM_DELETE, &host, nullptr, nullptr, RTF_HOST, nullptr), 0);
    EXPECT_FALSE(held->rt_flags & RTF_UP);
    EXPECT_EQ(rttrash, 1);
    EXPECT_EQ(held->rt_gateway->sa_len, 16) << "still readable";
    EXPECT_NE(lookup(10, 5, 5, 5), held);
    EXPECT_EQ(_rtrequest(RTM_DELETE, &host, nullptr, nullptr, RTF_HOST, nullptr), osErrNoSuchProcess);
    int before = kernel.allocations;
    _rtfree(held);
    EXPECT_EQ(rttrash, 0);
    // Key and gateway share one block and the entry is the other, hence two allocations fewer.
    // held is no longer valid here.
    EXPECT_EQ(kernel.allocations, before - 2) << "the route and its key block are freed";
}

TEST_F(RouteTest, AddErrors) {
    struct sockaddr net = inetAddr(10, 7, 0, 0), mask = inetAddr(255, 255, 0, 0), gw = inetAddr(10, 1, 2, 1);
    ASSERT_EQ(add(net, gw, &mask, RTF_GATEWAY), 0);
    EXPECT_EQ(add(net, gw, &mask, RTF_GATEWAY), osErrExists) << "same key and mask";
    struct sockaddr self = inetAddr(10, 1, 2, 77);
    EXPECT_EQ(add(self, self, nullptr, RTF_GATEWAY | RTF_HOST), osErrAddressNotAvailable);
    // The lookup falls back to eth0's 10.1.2/24 route, which is no host route; a stored one would
    // have matched first.
    EXPECT_EQ(lookup(10, 1, 2, 77)->rt_flags & RTF_HOST, 0u) << "nothing was added";
    struct sockaddr far = inetAddr(99, 0, 0, 1);
    EXPECT_EQ(add(far, far, nullptr, RTF_HOST), osErrNetworkUnreachable) << "no interface reaches it";
    struct sockaddr other = far;
    other.sa_family = 7;
    EXPECT_EQ(add(other, gw, nullptr, RTF_HOST), osErrNoSuchProcess) << "no table for the family";
    EXPECT_EQ(_rtioctl(0, nullptr, nullptr), osErrNoDevice);
    // A gateway route with a null gateway is not answered with an error code: the kernel panics,
    // which the test kernel turns into KernelReset.
    EXPECT_THROW(_rtrequest(RTM_ADD, &net, nullptr, nullptr, RTF_GATEWAY, nullptr), KernelReset);
}

TEST_F(RouteTest, RedirectsFromAnotherRouterAreRefusedAndStillAnnounced) {
    int listener = routeSocket();
    struct sockaddr zero = inetAddr(0, 0, 0, 0), gw = inetAddr(10, 1, 2, 1);
    ASSERT_EQ(add(zero, gw, &zero, RTF_GATEWAY), 0);
    // Drains the announcement of the add, so that the next read returns the redirect.
    readAll(listener);
    struct sockaddr dst = inetAddr(20, 0, 0, 1), newgw = inetAddr(10, 1, 2, 9);
    struct sockaddr stranger = inetAddr(10, 1, 2, 50);
    struct rtentry* out = nullptr;
    _rtredirect(&dst, &newgw, nullptr, RTF_HOST, &stranger, &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rtstat.rts_badredirect, 1);
    Bytes m = read(listener);
    ASSERT_EQ(m.size(), 92u + 3 * 16) << "destination, gateway and author";
    EXPECT_EQ(header(m)->rtm_type, RTM_REDIRECT);
    EXPECT_EQ(header(m)->rtm_errno, osErrInvalid);
    EXPECT_EQ(header(m)->rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_AUTHOR);
    // The author is the third address, at 92 + 16 + 16 = 124.
    EXPECT_EQ(Bytes(m.begin() + 124, m.end()), inet(10, 1, 2, 50));

    // From the current gateway: a dynamic host route.
    _rtredirect(&dst, &newgw, nullptr, RTF_HOST, &gw, &out);
    EXPECT_EQ(rtstat.rts_dynamic, 1);
    struct rtentry* rt = lookup(20, 0, 0, 1);
    EXPECT_EQ(rt->rt_flags & (RTF_HOST | RTF_GATEWAY | RTF_DYNAMIC), RTF_HOST | RTF_GATEWAY | RTF_DYNAMIC);
    EXPECT_EQ(memcmp(rt->rt_gateway, &newgw, 16), 0);
    m = read(listener);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(header(m)->rtm_errno, 0);
    // To one of our own addresses: 63.
    struct sockaddr own = inetAddr(10, 1, 2, 3);
    _rtredirect(&dst, &own, nullptr, RTF_HOST | RTF_DONE, &gw, nullptr);
    EXPECT_EQ(rtstat.rts_badredirect, 2);
    // A gateway on no attached network: 52.
    struct sockaddr far = inetAddr(30, 0, 0, 1);
    // No RTF_DONE is needed here, because the gateway's network is checked before the author.
    _rtredirect(&dst, &far, nullptr, RTF_HOST, &gw, nullptr);
    EXPECT_EQ(rtstat.rts_badredirect, 3);
}

TEST_F(RouteTest, InterfaceRoutesAnnounceTheAddressAroundTheRoute) {
    FakePort* eth1 = attach("eth", 1);
    struct ifaddr* ifa = addInet(eth1, inetAddr(10, 3, 0, 1), inetAddr(255, 255, 0, 0));
    // The test's own hold; the route adds a second one, and the count is back at 1 after the
    // delete.
    ifa->ifa_refcnt = 1;
    int listener = routeSocket();
    ASSERT_EQ(_rtinit(ifa, RTM_ADD, 0), 0);
    std::vector<Bytes> seen = readAll(listener);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(header(seen[0])->rtm_type, RTM_NEWADDR);
    // Byte 0 is the low byte of the message length, enough for a total of 108. The header of an
    // address message is only 20 bytes, against 92 for a route message.
    EXPECT_EQ(seen[0][0], 20 + 16 + 56 + 16) << "IFA, IFP (link level), NETMASK";
    // Both headers begin with length, version and type, so header() may be used for the type.
    // Every later field has to be read through ifa_msghdr.
    auto* ifam = reinterpret_cast<const struct ifa_msghdr*>(seen[0].data());
    EXPECT_EQ(ifam->ifam_addrs, RTA_IFA | RTA_IFP | RTA_NETMASK);
    EXPECT_EQ(ifam->ifam_index, eth1->ifp.if_index);
    EXPECT_EQ(header(seen[1])->rtm_type, RTM_ADD);
    EXPECT_EQ(header(seen[1])->rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_NETMASK);
    EXPECT_EQ(header(seen[1])->rtm_index, eth1->ifp.if_index);
    // An announcement of the kernel's own carries no RTF_DONE, unlike the answer to a request
    // written to a socket.
    EXPECT_EQ(header(seen[1])->rtm_flags, RTF_UP);
    EXPECT_EQ(seen[1].size(), 92u + 16 + 16 + 8) << "the interned netmask is 6 bytes";
    struct rtentry* rt = lookup(10, 3, 9, 9);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->rt_ifa, ifa);
    EXPECT_EQ(ifa->ifa_refcnt, 2u);

    // Removes the other interface's route first and drains its messages, so that seen holds those
    // for eth1 alone. Their order is the reverse of the add: route first, then address.
    ASSERT_EQ(_rtinit(eth0Addr, RTM_DELETE, 0), 0);
    readAll(listener);
    ASSERT_EQ(_rtinit(ifa, RTM_DELETE, 0), 0);
    seen = readAll(listener);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(header(seen[0])->rtm_type, RTM_DELETE);
    EXPECT_EQ(header(seen[1])->rtm_type, RTM_DELADDR);
    EXPECT_EQ(ifa->ifa_refcnt, 1u);
    EXPECT_EQ(lookup(10, 3, 9, 9), nullptr);
}

TEST_F(RouteTest, AnInterfaceRouteOfAnotherRecordIsNotDeleted) {
    FakePort* eth1 = attach("eth", 1);
    struct ifaddr* twin = addInet(eth1, inetAddr(10, 1, 2, 4), inetAddr(255, 255, 255, 0));
    twin->ifa_refcnt = 1;
    // Key and mask match the existing route, but that route was made for eth0Addr. The owner is
    // compared before the delete, or one interface could remove another's route.
    EXPECT_EQ(_rtinit(twin, RTM_DELETE, 0), osErrNetworkUnreachable) << "10.1.2/24 belongs to eth0";
    EXPECT_NE(lookup(10, 1, 2, 9), nullptr);
}

TEST_F(RouteTest, AFailedLookupWithReportSendsAMiss) {
    int listener = routeSocket();
    struct sockaddr far = inetAddr(99, 0, 0, 1);
    EXPECT_EQ(_rtalloc1(&far, 0, 0), nullptr);
    EXPECT_TRUE(read(listener).empty()) << "no report asked for";
    EXPECT_EQ(_rtalloc1(&far, 1, 0), nullptr);
    // Both failed lookups are counted, though only the second one sent a message.
    EXPECT_EQ(rtstat.rts_unreach, 2);
    Bytes m = read(listener);
    EXPECT_EQ(m, [] {
        // The miss does not answer any request, so its sequence is 0 and not routeMessage's
        // default of 7.
        Bytes want = routeMessage(RTM_MISS, RTF_DONE, RTA_DST, {inet(99, 0, 0, 1)}, 0);
        return want;
    }());

    struct route ro = {};
    ro.ro_dst = inetAddr(10, 1, 2, 8);
    _rtalloc(&ro);
    ASSERT_NE(ro.ro_rt, nullptr);
    struct rtentry* first = ro.ro_rt;
    // The second call returns early on the cached route and takes no further reference, so one
    // _rtfree is enough.
    _rtalloc(&ro);
    EXPECT_EQ(ro.ro_rt, first) << "a usable cached route is kept";
    EXPECT_EQ(first->rt_refcnt, 1);
    _rtfree(ro.ro_rt);
    EXPECT_THROW(_rtfree(nullptr), KernelReset);
}

TEST_F(RouteTest, GatewaysGrowTheKeyBlockAndLoopsAreRefused) {
    struct sockaddr host = inetAddr(10, 6, 0, 1), gw = inetAddr(10, 1, 2, 1);
    struct rtentry* rt = nullptr;
    ASSERT_EQ(add(host, gw, nullptr, RTF_GATEWAY | RTF_HOST, &rt), 0);
    EXPECT_EQ(rt->rt_gwroute, lookup(10, 1, 2, 1));
    struct sockaddr_dl link = {};
    link.sdl_len = sizeof link;
    link.sdl_family = AF_LINK;
    link.sdl_index = 1;
    // The link-level gateway does not fit in the room of the old one, so key and gateway move to a
    // new block. The tree has to follow the moved key, and a pointer saved from rt_key before this
    // call would be stale.
    ASSERT_EQ(_rt_setgate(rt, rt_key(rt), reinterpret_cast<struct sockaddr*>(&link)), 0);
    EXPECT_EQ(memcmp(rt->rt_gateway, &link, sizeof link), 0);
    EXPECT_EQ(memcmp(rt_key(rt), &host, 16), 0) << "the key moved with the block";
    EXPECT_EQ(lookup(10, 6, 0, 1), rt) << "still found in the tree";
    // Releases the add's reference before the next call deletes the route, so rt is freed there
    // and must not be used until it is set again.
    _rtfree(rt);
    EXPECT_EQ(_rt_setgate(rt, rt_key(rt), &host), osErrAddressNotAvailable) << "a host route to itself";
    EXPECT_EQ(lookup(10, 6, 0, 1), nullptr) << "is deleted";

    struct sockaddr net = inetAddr(10, 8, 0, 0), mask = inetAddr(255, 255, 0, 0), inside = inetAddr(10, 8, 0, 5);
    ASSERT_EQ(add(net, gw, &mask, RTF_GATEWAY, &rt), 0);
    EXPECT_EQ(_rt_setgate(rt, rt_key(rt), &inside), osErrRouteLoops) << "its gateway route is itself";
    EXPECT_EQ(rt->rt_gwroute, nullptr);
    EXPECT_EQ(rt->rt_refcnt, 1);
    _rtfree(rt);
}

TEST_F(RouteTest, ClonesOfACloningGatewayRouteEndTheirGatewayLookups) {
    struct sockaddr ifnet = inetAddr(10, 1, 2, 0), ifmask = inetAddr(255, 255, 255, 0);
    ASSERT_EQ(_rtrequest(RTM_DELETE, &ifnet, nullptr, &ifmask, 0, nullptr), 0);
    struct sockaddr net = inetAddr(10, 1, 0, 0), mask = inetAddr(255, 255, 0, 0), gw = inetAddr(10, 1, 2, 1);
    struct rtentry* parent = nullptr;
    ASSERT_EQ(add(net, gw, &mask, RTF_GATEWAY | RTF_CLONING, &parent), 0);
    // The generation mask decides the size of the clones. It is the interned copy from rn_addmask,
    // not the local variable, so it stays valid after the test's own mask is gone.
    parent->rt_genmask = reinterpret_cast<struct sockaddr*>(rn_addmask(&ifmask, 0, 1)->rn_key);
    struct sockaddr dst = inetAddr(10, 1, 5, 5);
    struct rtentry* clone = _rtalloc1(&dst, 1, 0);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, parent);
    EXPECT_EQ(clone->rt_flags & (RTF_WASCLONED | RTF_HOST), u_long(RTF_WASCLONED)) << "a /24 clone";
    EXPECT_EQ(lookup(10, 1, 5, 200), clone);
    struct rtentry* gwroute = clone->rt_gwroute;
    ASSERT_NE(gwroute, nullptr);
    EXPECT_EQ(memcmp(rt_key(gwroute), &ifnet, 16), 0) << "the gateway's network cloned once";
    EXPECT_EQ(gwroute->rt_gwroute, parent) << "whose own gateway lookup clones nothing";
    _rtfree(clone);
    _rtfree(parent);
}

// A cloning host route with a generation mask makes masked clones: they are
// no host routes, so a delete by their own key, mask and flags finds them.
TEST_F(RouteTest, AMaskedCloneOfAHostRouteIsDeletedByItsOwnFlags) {
    struct sockaddr host = inetAddr(10, 1, 5, 5), gw = inetAddr(10, 1, 2, 1), mask24 = inetAddr(255, 255, 255, 0);
    struct rtentry* parent = nullptr;
    ASSERT_EQ(add(host, gw, nullptr, RTF_GATEWAY | RTF_HOST | RTF_CLONING, &parent), 0);
    parent->rt_genmask = reinterpret_cast<struct sockaddr*>(rn_addmask(&mask24, 0, 1)->rn_key);
    // The address equals the parent's key, yet the result is a separate 10.1.5/24 route, since the
    // mask decides what is cloned.
    struct rtentry* clone = _rtalloc1(&host, 1, 0);
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone, parent);
    ASSERT_NE(rt_mask(clone), nullptr);
    EXPECT_EQ(clone->rt_flags & (RTF_WASCLONED | RTF_HOST), u_long(RTF_WASCLONED));
    _rtfree(clone);
    // The tree still holds the clone, so its fields can be passed after the release above. With
    // RTF_HOST among the flags, the delete would ignore the mask and look for a host route.
    EXPECT_EQ(_rtrequest(RTM_DELETE, rt_key(clone), clone->rt_gateway, rt_mask(clone), clone->rt_flags, nullptr), 0);
    _rtfree(parent);
    EXPECT_EQ(_rtrequest(RTM_DELETE, &host, nullptr, nullptr, RTF_HOST, nullptr), 0);
}

}  // namespace routetest
