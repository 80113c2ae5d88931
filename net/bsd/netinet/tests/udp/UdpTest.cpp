// UDP on the joined Internet drivers: delivery to one socket or to every
// matching one, checksums and lengths, port-unreachable answers, the socket
// errors of ICMP's control input, and output through the real IP output.
#include <vector>
#include "net/bsd/netinet/in_cksum.h"
#include "net/bsd/netinet/ip_icmp.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_output.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/tests/IpFrame.h"
#include "net/bsd/netinet/tests/RecordingPortTest.h"
#include "net/bsd/netinet/udp.h"
#include "net/bsd/netinet/udp_var.h"
#include "net/bsd/socket/socktab.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/kernel_shims.h"

namespace {
using namespace inettest;
using Bytes = std::vector<u_char>;

// Feeds hand-built datagrams straight into ip_input and reads the result through the socket calls
// in ops, while whatever the stack sends, whether data or ICMP answers, collects in packets. The
// frame helper builds the UDP part with its checksum and passes it to ipFrame, which adds the IP
// header with the peer as sender. Delivery is finished when ip_input returns, so receives never
// wait. Addresses are kept in network order throughout, while the helpers take ports in host
// order. Socket calls report errors as negative numbers, the protocol's own functions as positive
// ones.
const uint32_t peer = ip4(10, 9, 0, 1);
const uint32_t self = ip4(10, 9, 0, 2);
const uint32_t subnetBroadcast = ip4(10, 9, 0, 255);

// The checksum of a UDP datagram over its pseudo-header (0 when right).
u_short udpSum(uint32_t src, uint32_t dst, const u_char* udp, int len) {
    uint32_t words[2] = {src, dst};
    // The length and the protocol are added as 16-bit words in network order, like the words
    // summed from memory. The checksum field is part of the sum, so it must be zero when a
    // checksum is being made.
    uint32_t sum = in_cksum_partial(0, words, 8) + htons(u_short(len)) + htons(IPPROTO_UDP);
    return u_short(in_cksum_finalize(in_cksum_partial(sum, udp, len)));
}

// Wraps the socket calls for UDP and builds incoming frames. The counters are reset for each test,
// so expected values are absolute.
class UdpTest : public RecordingPortTest {
protected:
    void SetUp() override {
        RecordingPortTest::SetUp();
        udpstat = {};
    }
    int socket(int options = 0) {
        int s = openSocket(SOCK_DGRAM, 0);
        // The options are separate bits, so a caller may combine several; each one present in the
        // mask is set by its own call.
        for (int name : {SO_REUSEADDR, SO_REUSEPORT, SO_BROADCAST}) {
            int on = 1;
            if (options & name) {
                EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, name, &on, sizeof on), 0);
            }
        }
        return s;
    }
    int bind(int s, u_short p, uint32_t addr = INADDR_ANY) {
        struct sockaddr_in sin = in_sockaddr(addr, htons(p));
        return ops->sock_bind(s, &sin, sizeof sin);
    }
    int connect(int s, uint32_t addr, u_short p) {
        struct sockaddr_in sin = in_sockaddr(addr, htons(p));
        return ops->sock_connect(s, &sin, sizeof sin);
    }
    int sendto(int s, const Bytes& data, uint32_t addr, u_short p) {
        struct sockaddr_in sin = in_sockaddr(addr, htons(p));
        return ops->sock_sendto(s, data.data(), int(data.size()), 0, &sin, sizeof sin);
    }
    // The waiting datagram's bytes and sender, or nothing.
    Bytes receive(int s, struct sockaddr_in* from = nullptr, int* result = nullptr) {
        // Larger than the 9216 bytes the biggest test datagram carries, so nothing is cut off
        // here.
        Bytes buffer(10000);
        struct sockaddr_in sin = {};
        int length = sizeof sin;
        int n = ops->sock_recvfrom(s, buffer.data(), int(buffer.size()), MSG_DONTWAIT, &sin, &length);
        if (result)
            *result = n;
        if (from)
            *from = sin;
        // An error and an empty datagram both give empty bytes; a caller that must tell them apart
        // passes result.
        buffer.resize(size_t(n > 0 ? n : 0));
        return buffer;
    }

    // A datagram from 10.9.0.1:5000 with a right checksum unless told.
    struct mbuf* frame(uint32_t dst, u_short dport, const Bytes& data, int mflags = 0, int sumMode = 1,
                       int udpLength = -1) {
        Bytes udp(8 + data.size());
        // A negative udpLength stands for the true length. Any other value goes into the header as
        // it is, while the buffer keeps its real size, which is how the bad-length cases are made.
        struct udphdr uh = {htons(5000), htons(dport), htons(u_short(udpLength < 0 ? int(udp.size()) : udpLength)), 0};
        memcpy(udp.data(), &uh, 8);
        std::copy(data.begin(), data.end(), udp.begin() + 8);
        // Mode 0 leaves the field zero, meaning no checksum; 1 stores the right one; 2 stores one
        // that is off by one.
        if (sumMode) {
            u_short sum = udpSum(peer, dst, udp.data(), int(udp.size()));
            if (sumMode == 2)
                sum = u_short(sum + 1);
            // The checksum is the last of the four 16-bit header fields, at offset 6.
            memcpy(udp.data() + 6, &sum, 2);
        }
        return ipFrame(dst, IPPROTO_UDP, udp, mflags);
    }
    struct mbuf* ipFrame(uint32_t dst, u_char proto, const Bytes& payload, int mflags = 0) {
        return inettest::ipFrame(&port->ifp, peer, dst, proto, payload, mflags);
    }
    static const struct ip& header(const Packet& p) { return *reinterpret_cast<const struct ip*>(p.bytes.data()); }
};

TEST_F(UdpTest, DatagramsReachTheBoundSocketWithTheSendersAddress) {
    int s = socket();
    ASSERT_EQ(bind(s, 7), 0);
    ip_input(frame(self, 7, {1, 2, 3}));
    struct sockaddr_in from;
    EXPECT_EQ(receive(s, &from), (Bytes{1, 2, 3}));
    EXPECT_EQ(from.sin_addr, peer);
    EXPECT_EQ(ntohs(from.sin_port), 5000);
    EXPECT_EQ(udpstat.udps_ipackets, 1u);
    // A delivered datagram must not also cause an ICMP answer.
    EXPECT_TRUE(packets.empty());
}

TEST_F(UdpTest, ChecksumsAndLengthsAreCheckedAndCounted) {
    int s = socket();
    ASSERT_EQ(bind(s, 7), 0);
    // The counter is a member pointer, so each row names the one statistic its datagram must
    // raise.
    struct Case {
        const char* name;
        int sumMode, udpLength;
        bool delivered;
        u_long udpstat::*counter;
    } cases[] = {
        {"zero checksum taken unchecked", 0, -1, true, &udpstat::udps_nosum},
        {"wrong checksum dropped", 2, -1, false, &udpstat::udps_badsum},
        {"UDP length below 8", 0, 7, false, &udpstat::udps_badlen},
        {"UDP length beyond the datagram", 0, 13, false, &udpstat::udps_badlen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, as two rows share a counter and each expects exactly one.
        udpstat = {};
        // The datagram really is 8 + 4 = 12 bytes long, so a stated 7 is less than the header and
        // 13 is one too many. Both of those rows carry no checksum, which leaves the length as the
        // only reason for the drop.
        ip_input(frame(self, 7, {9, 8, 7, 6}, 0, c.sumMode, c.udpLength));
        EXPECT_EQ(receive(s).size(), c.delivered ? 4u : 0u);
        EXPECT_EQ(udpstat.*c.counter, 1u);
    }
    // A shorter UDP length trims the datagram.
    ip_input(frame(self, 7, {9, 8, 7, 6}, 0, 0, 10));
    // A stated length of 10 less the 8 header bytes leaves two bytes of data.
    EXPECT_EQ(receive(s), (Bytes{9, 8}));
}

TEST_F(UdpTest, AnUnboundPortIsAnsweredWithPortUnreachableButNotForABroadcast) {
    ip_input(frame(self, 9999, {1, 2, 3, 4}));
    ASSERT_EQ(packets.size(), 1u);
    const Bytes& b = packets[0].bytes;
    EXPECT_EQ(header(packets[0]).ip_p, IPPROTO_ICMP);
    EXPECT_EQ(header(packets[0]).ip_dst, peer);
    // The ICMP header starts after the 20-byte IP header, with the type first and the code next.
    EXPECT_EQ(b[20], ICMP_UNREACH);
    EXPECT_EQ(b[21], ICMP_UNREACH_PORT);
    // The quoted datagram starts at 28, after 20 bytes of IP header and 8 of ICMP header.
    const struct ip& quoted = *reinterpret_cast<const struct ip*>(&b[28]);
    // 20 + 8 + 4 = 32 in network order. IP input alters this field while it works, so the quoted
    // header must have it restored for the sender to recognise its datagram.
    EXPECT_EQ(ntohs(quoted.ip_len), 32);
    EXPECT_EQ(quoted.ip_src, peer);
    EXPECT_EQ(b[28 + 20 + 2] << 8 | b[28 + 20 + 3], 9999) << "the quoted UDP header";
    EXPECT_EQ(udpstat.udps_noport, 1u);

    packets.clear();
    // M_BCAST marks a frame that arrived as a link broadcast. Answering one would make every host
    // without the port reply at once, so it is only counted.
    ip_input(frame(subnetBroadcast, 9999, {1}, M_BCAST));
    ip_input(frame(ip4(255, 255, 255, 255), 9999, {1}, M_BCAST));
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(udpstat.udps_noportbcast, 2u);
}

TEST_F(UdpTest, BroadcastsReachEveryReusingSocketButStopAtOneThatDoesNotReuse) {
    int a = socket(SO_REUSEPORT), b = socket(SO_REUSEPORT);
    ASSERT_EQ(bind(a, 53), 0);
    ASSERT_EQ(bind(b, 53), 0);
    ip_input(frame(subnetBroadcast, 53, {5, 5}, M_BCAST));
    // Both sockets hold the same data because each match is given its own copy.
    EXPECT_EQ(receive(a), (Bytes{5, 5}));
    EXPECT_EQ(receive(b), (Bytes{5, 5}));

    // The newest block is first in the list: without reuse it takes it alone.
    int off = 0;
    ASSERT_EQ(ops->sock_setsockopt(b, SOL_SOCKET, SO_REUSEPORT, &off, sizeof off), 0);
    ip_input(frame(subnetBroadcast, 53, {6}, M_BCAST));
    // The walk ends at b, now without SO_REUSEPORT, so a gets nothing although it still allows
    // sharing.
    EXPECT_EQ(receive(b), (Bytes{6}));
    EXPECT_TRUE(receive(a).empty());
    // No socket is bound to port 54, so this broadcast matches nothing and is counted as such.
    ip_input(frame(subnetBroadcast, 54, {6}, M_BCAST));
    EXPECT_EQ(udpstat.udps_noportbcast, 1u);
}

TEST_F(UdpTest, AnUnboundSendToTheLimitedBroadcastLeavesFromTheFirstAddress) {
    int s = socket(SO_BROADCAST);
    Bytes data = {1, 2, 3, 4, 5};
    ASSERT_EQ(sendto(s, data, INADDR_BROADCAST, 6000), 5);
    ASSERT_EQ(packets.size(), 1u);
    const struct ip& ip = header(packets[0]);
    EXPECT_EQ(ip.ip_src, self);
    // The limited broadcast address was replaced by that of the interface's subnet before sending.
    EXPECT_EQ(ip.ip_dst, subnetBroadcast);
    const u_char* udp = &packets[0].bytes[20];
    // 13 is 8 header bytes and 5 of data. The sum covers the stored checksum too, so a right one
    // gives 0.
    EXPECT_EQ(udpSum(ip.ip_src, ip.ip_dst, udp, 13), 0) << "the delayed checksum was completed";
    EXPECT_EQ(udp[2] << 8 | udp[3], 6000);
    EXPECT_GE(udp[0] << 8 | udp[1], 1024) << "an ephemeral source port";
    EXPECT_EQ(udpstat.udps_opackets, 1u);
    // The send's connection was undone.
    EXPECT_EQ(sotoinpcb(getsock2(s)->so)->inp_faddr, INADDR_ANY);
    EXPECT_EQ(sendto(socket(), data, INADDR_BROADCAST, 6000), -9) << "without the broadcast option";
}

TEST_F(UdpTest, TheSendBufferLimitLeavesAsSevenFragments) {
    int s = socket();
    Bytes data(9216);
    // A varying pattern fills the buffer; the checks below look at fragment sizes and not at these
    // bytes.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = u_char(i * 13);
    ASSERT_EQ(sendto(s, data, peer, 7), 9216);
    // With the UDP header there are 9224 bytes to carry, at 1480 in each 1500-byte packet: six
    // full ones take 8880 and the seventh the last 344.
    ASSERT_EQ(packets.size(), 7u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(packets[size_t(i)].bytes.size(), 1500u);
    EXPECT_EQ(packets[6].bytes.size(), 20u + 344u);
    // One byte over the limit is refused as a whole, not cut down to fit.
    EXPECT_LT(sendto(s, Bytes(9217), peer, 7), 0);
}

TEST_F(UdpTest, ConnectedSocketsRefuseAddressesAndLearnOfPortUnreachable) {
    int s = socket(), other = socket();
    ASSERT_EQ(connect(s, peer, 9), 0);
    ASSERT_EQ(connect(other, peer, 10), 0);
    struct sockaddr_in again = in_sockaddr(peer, htons(11));
    // Asks the protocol directly, so the error is positive here and negative from the socket call
    // after it.
    EXPECT_EQ(udp_usrreqs.pru_connect(getsock2(s)->so, sintosa(&again), nullptr), osErrAlreadyConnected);
    EXPECT_EQ(sendto(s, {1}, peer, 9), -osErrAlreadyConnected);
    ASSERT_EQ(ops->sock_sendto(s, "x", 1, 0, nullptr, 0), 1);
    ASSERT_EQ(packets.size(), 1u);

    // Linux's port unreachable quotes the datagram that was sent.
    Bytes icmp = {ICMP_UNREACH, ICMP_UNREACH_PORT, 0, 0, 0, 0, 0, 0};
    Bytes quoted = packets[0].bytes;
    // An ICMP error quotes the IP header and the first 8 bytes after it, 28 in all. These hold the
    // addresses and both ports, by which the error finds its socket.
    icmp.insert(icmp.end(), quoted.begin(), quoted.begin() + 28);
    // Summed while the checksum field is still zero, then stored at offset 2.
    u_short sum = u_short(in_cksum_finalize(in_cksum_partial(0, icmp.data(), int(icmp.size()))));
    memcpy(icmp.data() + 2, &sum, 2);
    ip_input(ipFrame(self, IPPROTO_ICMP, icmp));

    int result = 0;
    receive(s, nullptr, &result);
    // The error waits on the socket, and the next receive reports it although no datagram came.
    EXPECT_EQ(result, -osErrConnectionRefused);
    receive(other, nullptr, &result);
    // This socket has the same peer address but port 10, so the quoted port 9 does not match it.
    EXPECT_EQ(result, -osErrWouldBlock) << "only the matching block is told";
}
}  // namespace

namespace {
TEST_F(UdpTest, ReceivedDatagramsCarryTheControlMessagesAskedFor) {
    int s = socket();
    ASSERT_EQ(bind(s, 7), 0);
    int on = 1;
    ASSERT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, IP_RECVDSTADDR, &on, sizeof on), 0);
    ASSERT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, IP_RECVIF, &on, sizeof on), 0);
    ASSERT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on), 0);
    ip_input(frame(self, 7, {1, 2}));

    u_char data[16], control[256];
    struct iovec iov = {data, sizeof data};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = reinterpret_cast<caddr_t>(control);
    // On the way in this is the room available; after the call it is the length filled, which
    // bounds the loop below.
    msg.msg_controllen = sizeof control;
    ASSERT_EQ(ops->sock_recvmsg(s, &msg, MSG_DONTWAIT), 2);
    std::vector<std::pair<int, int>> kinds;
    // Goes on only while a whole message header still fits, so leftover bytes are not read as a
    // message.
    for (u_int at = 0; at + sizeof(struct cmsghdr) <= msg.msg_controllen;) {
        auto* cp = reinterpret_cast<struct cmsghdr*>(control + at);
        kinds.push_back({cp->cmsg_level, cp->cmsg_type});
        const u_char* body = reinterpret_cast<const u_char*>(cp + 1);
        if (cp->cmsg_type == IP_RECVDSTADDR) {
            uint32_t dst;
            // Copied out bytewise, as the body is not certain to be aligned for a 32-bit read.
            memcpy(&dst, body, 4);
            EXPECT_EQ(dst, self);
        }
        if (cp->cmsg_type == IP_RECVIF) {
            auto* sdl = reinterpret_cast<const struct sockaddr_dl*>(body);
            EXPECT_EQ(sdl->sdl_family, AF_LINK);
            EXPECT_EQ(sdl->sdl_index, port->ifp.if_index);
        }
        // Messages start on 4-byte boundaries, so the length is rounded up: 17 would move on by
        // 20, while 16 stays 16.
        at += (cp->cmsg_len + 3) & ~3u;
    }
    // The order counts as well: the timestamp first, then the destination address, then the
    // interface.
    EXPECT_EQ(kinds, (std::vector<std::pair<int, int>>{{SOL_SOCKET, 2}, {IPPROTO_IP, IP_RECVDSTADDR},
                                                       {IPPROTO_IP, IP_RECVIF}}));
}
}  // namespace
