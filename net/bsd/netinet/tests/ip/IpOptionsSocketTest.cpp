// IP-level socket options through a UDP socket of the joined drivers: the
// port range, flags, sent options and the multicast options with their limit.
#include <vector>
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/tests/InetFixture.h"
#include "net/bsd/socket/socktab.h"

namespace {
using namespace inettest;

// Each test works on one UDP socket through the calls in ops, which return 0 or a negated error
// number. Effects that the calls don't show are read from the socket's inpcb.
class IpSocketOptionTest : public InetTest {
protected:
    void SetUp() override {
        InetTest::SetUp();
        port = attachEther(0, "\x02\x00\x00\x00\x00\x02");
        ASSERT_EQ(addAddress(&port->ifp, ip4(10, 9, 0, 2), ip4(255, 255, 255, 0)), 0);
        s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
    }
    void TearDown() override {
        // The socket is closed while the stack it belongs to still exists; the base TearDown comes
        // after it.
        ops->sock_close(s);
        InetTest::TearDown();
    }
    int set(int name, int value) { return ops->sock_setsockopt(s, IPPROTO_IP, name, &value, sizeof value); }
    int get(int name, int* value) {
        // The length goes in as the room available and is overwritten with the size returned, so
        // it is set afresh for each call.
        int length = sizeof *value;
        return ops->sock_getsockopt(s, IPPROTO_IP, name, value, &length);
    }
    // An interface address of 0 leaves the choice of interface to the route towards the group.
    int membership(int name, uint32_t group, uint32_t interface = 0) {
        struct ip_mreq mreq = {group, interface};
        return ops->sock_setsockopt(s, IPPROTO_IP, name, &mreq, sizeof mreq);
    }
    // Looked up on each use, because the control block goes away when the socket is closed.
    struct inpcb* pcb() { return sotoinpcb(getsock2(s)->so); }

    iftest::FakePort* port = nullptr;
    int s = -1;
};

TEST_F(IpSocketOptionTest, PortRangeFlagsAndUnknownNames) {
    int value = -1;
    EXPECT_EQ(set(IP_PORTRANGE, 3), -osErrInvalid);
    EXPECT_EQ(set(IP_PORTRANGE, IP_PORTRANGE_LOW), 0);
    EXPECT_EQ(get(IP_PORTRANGE, &value), 0);
    EXPECT_EQ(value, IP_PORTRANGE_LOW);
    EXPECT_EQ(set(IP_PORTRANGE, IP_PORTRANGE_HIGH), 0);
    // Low and high exclude each other, so choosing high has to clear the low flag set before.
    EXPECT_EQ(pcb()->inp_flags & (INP_HIGHPORT | INP_LOWPORT), INP_HIGHPORT);
    // Supplying one's own IP header is not an option of a datagram socket, so the name is treated
    // as unknown.
    EXPECT_EQ(get(IP_HDRINCL, &value), -osErrNoProtocolOption);
    EXPECT_EQ(set(99, 1), -osErrNoProtocolOption);
    struct Case {
        int name, flag;
    } flags[] = {{IP_RECVOPTS, INP_RECVOPTS}, {IP_RECVRETOPTS, INP_RECVRETOPTS},
                 {IP_RECVDSTADDR, INP_RECVDSTADDR}, {IP_RECVIF, INP_RECVIF}, {IP_FAITH, INP_FAITH}};
    for (const Case& c : flags) {
        EXPECT_EQ(set(c.name, 5), 0);
        EXPECT_TRUE(pcb()->inp_flags & c.flag) << c.name;
        EXPECT_EQ(get(c.name, &value), 0);
        // Only the flag is kept, so a 5 reads back as 1.
        EXPECT_EQ(value, 1);
        EXPECT_EQ(set(c.name, 0), 0);
        EXPECT_FALSE(pcb()->inp_flags & c.flag) << c.name;
    }
    EXPECT_EQ(set(IP_TTL, 9), 0);
    EXPECT_EQ(get(IP_TTL, &value), 0);
    // Unlike the flags above, the time to live is stored as a number.
    EXPECT_EQ(value, 9);
}

TEST_F(IpSocketOptionTest, SentOptionsAreStoredAndReadBack) {
    u_char options[] = {IPOPT_NOP, IPOPT_LSRR, 11, 4, 10, 9, 0, 1, 10, 10, 0, 5};
    EXPECT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, IP_OPTIONS, options, sizeof options), 0);
    u_char back[64] = {};
    int length = sizeof back;
    EXPECT_EQ(ops->sock_getsockopt(s, IPPROTO_IP, IP_OPTIONS, back, &length), 0);
    ASSERT_EQ(length, 12);
    // The first hop moves to the front, as the address to send to, and leaves the route, which
    // shrinks from 11 bytes to 7. The 4 bytes only change place, so the total stays 12.
    u_char expected[] = {10, 9, 0, 1, IPOPT_NOP, IPOPT_LSRR, 7, 4, 10, 10, 0, 5};
    EXPECT_EQ(memcmp(back, expected, 12), 0);
    u_char tooLong[237] = {};
    EXPECT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, IP_OPTIONS, tooLong, sizeof tooLong), -osErrMessageTooLong);
    EXPECT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, IP_OPTIONS, options, 0), 0);  // none
    length = sizeof back;
    EXPECT_EQ(ops->sock_getsockopt(s, IPPROTO_IP, IP_OPTIONS, back, &length), 0);
    EXPECT_EQ(length, 0);
}

TEST_F(IpSocketOptionTest, MulticastValuesTakeOneOrFourBytesAndTheRecordComesAndGoes) {
    int value = 0;
    // Answered with the default before the socket has a multicast record, so reading must not
    // depend on one.
    EXPECT_EQ(get(IP_MULTICAST_TTL, &value), 0);
    EXPECT_EQ(value, 1);
    u_char ttl = 7;
    EXPECT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, 1), 0);
    ASSERT_NE(pcb()->inp_moptions, nullptr);
    u_char byte = 0;
    int length = 1;
    EXPECT_EQ(ops->sock_getsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &byte, &length), 0);
    EXPECT_EQ(byte, 7);
    // The time to live is one byte in the header, so 255 is the largest value.
    EXPECT_EQ(set(IP_MULTICAST_TTL, 256), -osErrInvalid);
    // With this the record holds nothing but defaults and is dropped; code that reads inp_moptions
    // must therefore accept null.
    EXPECT_EQ(set(IP_MULTICAST_TTL, 1), 0);
    EXPECT_EQ(pcb()->inp_moptions, nullptr) << "back to the defaults";
    EXPECT_EQ(set(IP_MULTICAST_VIF, 0), -osErrNotSupported);
    EXPECT_EQ(get(IP_MULTICAST_VIF, &value), 0);
    EXPECT_EQ(value, -1);
    // The address is passed in network order, with its 4 bytes carried in an int.
    EXPECT_EQ(set(IP_MULTICAST_IF, int(ip4(10, 9, 0, 2))), 0);
    EXPECT_EQ(pcb()->inp_moptions->imo_multicast_ifp, &port->ifp);
    EXPECT_EQ(get(IP_MULTICAST_IF, &value), 0);
    EXPECT_EQ(uint32_t(value), ip4(10, 9, 0, 2));
    EXPECT_EQ(set(IP_MULTICAST_IF, int(ip4(10, 9, 0, 7))), -osErrAddressNotAvailable);
}

TEST_F(IpSocketOptionTest, TwentyGroupsPerSocket) {
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(membership(IP_ADD_MEMBERSHIP, ip4(239, 1, 0, i), ip4(10, 9, 0, 2)), 0) << i;
    EXPECT_EQ(membership(IP_ADD_MEMBERSHIP, ip4(239, 1, 0, 20), ip4(10, 9, 0, 2)), -osErrTooManyMemberships);
    // The table is full at this point, so getting this error and not the limit shows that
    // duplicates are looked for first.
    EXPECT_EQ(membership(IP_ADD_MEMBERSHIP, ip4(239, 1, 0, 3), ip4(10, 9, 0, 2)), -osErrAddressInUse);
    EXPECT_EQ(membership(IP_ADD_MEMBERSHIP, ip4(10, 1, 0, 3), ip4(10, 9, 0, 2)), -osErrInvalid);
    EXPECT_EQ(membership(IP_DROP_MEMBERSHIP, ip4(239, 1, 0, 3), ip4(10, 9, 0, 2)), 0);
    // The first drop removed the group, so the second finds no membership.
    EXPECT_EQ(membership(IP_DROP_MEMBERSHIP, ip4(239, 1, 0, 3), ip4(10, 9, 0, 2)), -osErrAddressNotAvailable);
    EXPECT_EQ(pcb()->inp_moptions->imo_num_memberships, 19);
    // Without a route to the group, an interface address of 0 finds nothing.
    EXPECT_EQ(membership(IP_ADD_MEMBERSHIP, ip4(239, 2, 0, 1)), -osErrAddressNotAvailable);
    // Closing leaves every group (IGMP leaves go out through IP output).
    sent.clear();
    ops->sock_close(s);
    // Gives TearDown a valid descriptor to close again.
    s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
    // One leave for each membership that remained: 20 joined and one dropped.
    EXPECT_EQ(sent.size(), 19u);
}

}  // namespace
