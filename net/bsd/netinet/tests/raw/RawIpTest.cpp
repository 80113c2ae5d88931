// Raw IP sockets on the joined Internet drivers: delivery to every matching
// socket, the ICMP and IGMP datagrams they see, output with and without the
// caller's header, the options, the user requests and the listing.
#include <vector>
#include "net/bsd/netinet/in_pcb_list.h"
#include "net/bsd/netinet/ip_icmp.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/raw_ip.h"
#include "net/bsd/netinet/tests/IpFrame.h"
#include "net/bsd/netinet/tests/RecordingPortTest.h"
#include "net/bsd/socket/socktab.h"
#include "net/bsd/sys/sysctl.h"

namespace {
using namespace inettest;
using Bytes = std::vector<u_char>;

const uint32_t peer = ip4(10, 9, 0, 1);
const uint32_t self = ip4(10, 9, 0, 2);
const uint32_t allHosts = ip4(224, 0, 0, 1);

// The sum covers its own field, so bytes 2 and 3 are cleared first, and the result is stored as
// internetSum returns it, without a byte swap. IGMP keeps its checksum at the same offset, so the
// IGMP query is built here too. The message must have at least 4 bytes.
Bytes withIcmpSum(Bytes icmp) {
    icmp[2] = icmp[3] = 0;
    u_short sum = internetSum(icmp.data(), int(icmp.size()));
    memcpy(icmp.data() + 2, &sum, 2);
    return icmp;
}
// 11 bytes: 8 of ICMP header (identifier 0x1234, sequence 1) and 3 of data. The odd length makes
// the checksum handle a last lone byte.
Bytes echo(u_char type) { return withIcmpSum({type, 0, 0, 0, 0x12, 0x34, 0, 1, 'r', 'a', 'w'}); }

// Helpers that go through ops work on descriptors and answer errors negated (-osErrInvalid);
// direct calls of rip_output and rip_usrreqs take the socket from so() and answer them positive.
// Expectations must follow the path they use.
class RawIpTest : public RecordingPortTest {
protected:
    int socket(int proto) { return openSocket(SOCK_RAW, proto); }
    struct socket* so(int s) { return getsock2(s)->so; }
    int bind(int s, uint32_t addr) {
        struct sockaddr_in sin = in_sockaddr(addr);
        return ops->sock_bind(s, &sin, sizeof sin);
    }
    int connect(int s, uint32_t addr) {
        struct sockaddr_in sin = in_sockaddr(addr);
        return ops->sock_connect(s, &sin, sizeof sin);
    }
    int sendto(int s, const Bytes& data, uint32_t addr) {
        struct sockaddr_in sin = in_sockaddr(addr);
        return ops->sock_sendto(s, data.data(), int(data.size()), 0, &sin, sizeof sin);
    }
    int hdrincl(int s, int on = 1) { return ops->sock_setsockopt(s, IPPROTO_IP, IP_HDRINCL, &on, sizeof on); }
    // The waiting datagram behind its IP header, or nothing.
    Bytes receive(int s, struct sockaddr_in* from = nullptr) {
        // MSG_DONTWAIT makes an empty queue an error instead of a wait. Each call takes one
        // datagram off the queue, so a second call tests for a further one.
        Bytes buffer(2000);
        struct sockaddr_in sin = {};
        int length = sizeof sin;
        int n = ops->sock_recvfrom(s, buffer.data(), int(buffer.size()), MSG_DONTWAIT, &sin, &length);
        if (from)
            *from = sin;
        // A raw socket hands over the IP header with the data. A negative answer and a bare
        // 20-byte header both come out as empty; a header with options would leave its options in
        // the result.
        if (n < 20)
            return {};
        return Bytes(buffer.begin() + 20, buffer.begin() + n);
    }
    // A chain of the given bytes, as a send hands it to the protocol.
    static struct mbuf* chain(const Bytes& bytes) {
        // m_devget copies the bytes into fresh mbufs, so the cast does not lead to a write to the
        // vector. The chain passes to the request it is given to; the tests do not free it.
        return m_devget(reinterpret_cast<char*>(const_cast<u_char*>(bytes.data())), int(bytes.size()), 0, nullptr,
                        nullptr);
    }
    // A header of the caller's: lengths in host order, identification 0.
    static Bytes callersDatagram(int hl, int totalLength, int payload, const Bytes& options = {}) {
        // At least 20 bytes even for hl 4, so that the fixed header copied below fits. The options
        // must fit into the hl * 4 - 20 bytes behind it: hl 6 leaves room for 4.
        Bytes bytes(size_t(std::max(hl * 4, 20)), 0);
        struct ip ip = {};
        ip.ip_vhl = u_char(0x40 | hl);
        // Taken from the caller and not from the bytes built, so a test can make the header
        // disagree with the packet.
        ip.ip_len = u_short(totalLength);
        ip.ip_ttl = 9;
        ip.ip_p = IPPROTO_ICMP;
        ip.ip_src = self;
        ip.ip_dst = peer;
        memcpy(bytes.data(), &ip, 20);
        std::copy(options.begin(), options.end(), bytes.begin() + 20);
        bytes.resize(bytes.size() + size_t(payload), 0xab);
        return bytes;
    }
    // The reference points into the recorded packet's bytes; the tests finish with it before they
    // send again.
    static const struct ip& header(const Packet& p) { return *reinterpret_cast<const struct ip*>(p.bytes.data()); }
};

TEST_F(RawIpTest, DatagramsReachEverySocketWhoseProtocolAndAddressesMatch) {
    struct Receiver {
        const char* name;
        int proto;
        // 0 leaves the socket unbound or unconnected.
        uint32_t bound, connected;
        bool receives;
    } receivers[] = {
        {"protocol 1", IPPROTO_ICMP, 0, 0, true},
        {"a second of protocol 1", IPPROTO_ICMP, 0, 0, true},
        {"every protocol", 0, 0, 0, true},
        {"bound to the destination", IPPROTO_ICMP, self, 0, true},
        {"connected to the source", IPPROTO_ICMP, 0, peer, true},
        {"another protocol", IPPROTO_UDP, 0, 0, false},
        {"connected to another host", IPPROTO_ICMP, 0, ip4(10, 9, 0, 7), false},
    };
    std::vector<int> s;
    // The sockets must all be set up before the datagram goes in, since ip_input delivers to those
    // it finds at that moment.
    for (const Receiver& r : receivers) {
        s.push_back(socket(r.proto));
        if (r.bound) {
            ASSERT_EQ(bind(s.back(), r.bound), 0);
        }
        if (r.connected) {
            ASSERT_EQ(connect(s.back(), r.connected), 0);
        }
    }
    // An echo reply, because IP answers a request to its own address itself and raw sockets would
    // not see it.
    ip_input(ipFrame(&port->ifp, peer, self, IPPROTO_ICMP, echo(ICMP_ECHOREPLY)));
    for (size_t i = 0; i < s.size(); i++) {
        SCOPED_TRACE(receivers[i].name);
        struct sockaddr_in from = {};
        Bytes got = receive(s[i], &from);
        if (receivers[i].receives) {
            EXPECT_EQ(got, echo(ICMP_ECHOREPLY));
            EXPECT_EQ(from.sin_addr, peer);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(RawIpTest, AnsweredRequestsAreNotDeliveredButRefusedOnesAre) {
    int s = socket(IPPROTO_ICMP);
    ip_input(ipFrame(&port->ifp, peer, self, IPPROTO_ICMP, echo(ICMP_ECHO)));
    // The reply has gone out by the time ip_input returns, so no clock step is needed.
    ASSERT_EQ(packets.size(), 1u) << "the echo reply";
    EXPECT_TRUE(receive(s).empty());
    // A request to the subnet broadcast is not answered: raw sockets see it.
    ip_input(ipFrame(&port->ifp, peer, ip4(10, 9, 0, 255), IPPROTO_ICMP, echo(ICMP_ECHO), M_BCAST));
    EXPECT_EQ(packets.size(), 1u);
    EXPECT_EQ(receive(s), echo(ICMP_ECHO));
}

TEST_F(RawIpTest, IgmpAndProtocolsWithoutAnEntryReachRawSockets) {
    int igmp = socket(IPPROTO_IGMP), other = socket(99), icmp = socket(IPPROTO_ICMP);
    Bytes query = withIcmpSum({0x11, 100, 0, 0, 0, 0, 0, 0});
    ip_input(ipFrame(&port->ifp, peer, allHosts, IPPROTO_IGMP, query, M_MCAST));
    EXPECT_EQ(receive(igmp), query);
    ip_input(ipFrame(&port->ifp, peer, self, 99, {1, 2, 3}));
    EXPECT_EQ(receive(other), (Bytes{1, 2, 3}));
    // The query was already taken off this queue above, so anything found now would be the
    // protocol 99 datagram. The ICMP socket is read once for both inputs.
    EXPECT_TRUE(receive(igmp).empty());
    EXPECT_TRUE(receive(icmp).empty());
    EXPECT_TRUE(packets.empty()) << "no answer for a protocol without receiver";
}

TEST_F(RawIpTest, ASendGetsAHeaderOfTheSocketsProtocol) {
    int s = socket(IPPROTO_ICMP);
    ASSERT_EQ(sendto(s, echo(ICMP_ECHO), peer), int(echo(ICMP_ECHO).size()));
    ASSERT_EQ(packets.size(), 1u);
    const struct ip& ip = header(packets[0]);
    EXPECT_EQ(ip.ip_p, IPPROTO_ICMP);
    EXPECT_EQ(ip.ip_ttl, 255);
    EXPECT_EQ(ip.ip_src, self);
    EXPECT_EQ(ip.ip_dst, peer);
    // 20 bytes of header and 11 of message make 31, in network order on the wire.
    EXPECT_EQ(ntohs(ip.ip_len), 20 + echo(ICMP_ECHO).size());
    EXPECT_EQ(Bytes(packets[0].bytes.begin() + 20, packets[0].bytes.end()), echo(ICMP_ECHO));
    // Summed together with its own checksum field, an intact header gives 0.
    EXPECT_EQ(internetSum(packets[0].bytes.data(), 20), 0);

    // Broadcast needs no option on a raw socket.
    ASSERT_GT(sendto(s, echo(ICMP_ECHO), ip4(10, 9, 0, 255)), 0);
    EXPECT_EQ(packets.size(), 2u);
    // 65516 bytes of data and the 20-byte header make 65536, one more than IP_MAXPACKET.
    EXPECT_EQ(rip_output(chain(Bytes(IP_MAXPACKET - 19)), so(s), peer), osErrMessageTooLong);
}

TEST_F(RawIpTest, AHeaderOfTheCallersIsCheckedAndSentAsItIs) {
    int s = socket(IPPROTO_ICMP);
    EXPECT_EQ(hdrincl(s), 0);
    int on = 0, length = sizeof on;
    ASSERT_EQ(ops->sock_getsockopt(s, IPPROTO_IP, IP_HDRINCL, &on, &length), 0);
    // The option reads back as some nonzero value, not necessarily the 1 that was set.
    EXPECT_NE(on, 0);

    Bytes datagram = callersDatagram(5, 48, 28);
    ASSERT_EQ(rip_output(chain(datagram), so(s), peer), 0);
    ASSERT_EQ(packets.size(), 1u);
    const struct ip& ip = header(packets[0]);
    // The caller's length went in in host order and must leave in network order. The TTL of 9
    // shows that the caller's header was kept, as a built one has 255.
    EXPECT_EQ(ntohs(ip.ip_len), 48);
    EXPECT_EQ(ip.ip_ttl, 9);
    EXPECT_NE(ip.ip_id, 0) << "a zero identification is filled in";
    EXPECT_EQ(internetSum(packets[0].bytes.data(), 20), 0);

    // A no-op and a record-route option of 3 bytes without room for an address: 4 bytes, one
    // header word, hence header length 6 below.
    const Bytes rr = {IPOPT_NOP, IPOPT_RR, 3, 4};
    // The sizes that break each rule: 20 + 65516 is 65536 bytes; 12 bytes cannot hold a header; 4
    // words are 16 bytes; 49 is claimed where 48 are present; a total of 20 is less than the
    // 24-byte header.
    struct Case {
        const char* name;
        Bytes datagram;
        int error;
    } cases[] = {
        {"65536 bytes", callersDatagram(5, 65535, 65516), osErrMessageTooLong},
        {"shorter than a header", Bytes(12, 0x45), osErrInvalid},
        {"header length below 5 words", callersDatagram(4, 40, 24), osErrInvalid},
        {"total length beyond the packet", callersDatagram(5, 49, 28), osErrInvalid},
        {"total length below the header", callersDatagram(6, 20, 28, rr), osErrInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rip_output(chain(c.datagram), so(s), peer), c.error);
    }
    // Options in the header are taken, but not together with the socket's.
    EXPECT_EQ(rip_output(chain(callersDatagram(6, 48, 24, rr)), so(s), peer), 0);
    // One from the first send and one from this, so none of the refused datagrams left.
    EXPECT_EQ(packets.size(), 2u);
    ASSERT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, IP_OPTIONS, rr.data(), int(rr.size())), 0);
    // The same datagram that was accepted before the socket had options of its own.
    EXPECT_EQ(rip_output(chain(callersDatagram(6, 48, 24, rr)), so(s), peer), osErrInvalid);
    EXPECT_EQ(packets.size(), 2u);
}

TEST_F(RawIpTest, OptionsOfTheIpLevelOnlyAndNoFirewall) {
    int s = socket(IPPROTO_RAW);
    int value = 1, length = sizeof value;
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET + 1, IP_HDRINCL, &value, sizeof value), -osErrInvalid);
    // 50 is refused in both directions; the others are tried in one, 54 for reading and the rest
    // for setting.
    for (int name : {50, 51, 52, 53, 55})
        EXPECT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, name, &value, sizeof value), -osErrNoProtocolOption) << name;
    for (int name : {50, 54})
        EXPECT_EQ(ops->sock_getsockopt(s, IPPROTO_IP, name, &value, &length), -osErrNoProtocolOption) << name;
    // Everything else is IP's.
    value = 7;
    EXPECT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, IP_TTL, &value, sizeof value), 0);
    EXPECT_EQ(sotoinpcb(so(s))->inp_ip_ttl, 7);
}

TEST_F(RawIpTest, BindConnectAndSendRequests) {
    int s = socket(IPPROTO_ICMP);
    struct sockaddr_in sin = in_sockaddr(self);
    sin.sin_len = 8;
    EXPECT_EQ(rip_usrreqs.pru_bind(so(s), sintosa(&sin), nullptr), osErrInvalid);
    EXPECT_EQ(rip_usrreqs.pru_connect(so(s), sintosa(&sin), nullptr), osErrInvalid);
    // A fresh address restores the length, so the family alone is wrong. Bind and connect answer
    // this with different errors.
    sin = in_sockaddr(self);
    sin.sin_family = 1;
    EXPECT_EQ(rip_usrreqs.pru_bind(so(s), sintosa(&sin), nullptr), osErrAddressNotAvailable);
    EXPECT_EQ(rip_usrreqs.pru_connect(so(s), sintosa(&sin), nullptr), osErrFamilyNotSupported);
    EXPECT_EQ(bind(s, ip4(10, 9, 0, 3)), -osErrAddressNotAvailable) << "not this host's";
    // Without an address a send needs a connected peer, so this has to run before the connect
    // below.
    EXPECT_EQ(rip_usrreqs.pru_send(so(s), 0, chain({8, 0}), nullptr, nullptr, nullptr), osErrNotConnected);
    EXPECT_EQ(ops->sock_sendto(s, "x", 1, 0, &sin, 2), -osErrInvalid) << "an address too short to read";
    EXPECT_EQ(rip_usrreqs.pru_disconnect(so(s)), osErrNotConnected);

    ASSERT_EQ(bind(s, self), 0);
    ASSERT_EQ(connect(s, peer), 0);
    // A connected socket refuses a destination even when it is the connected peer; without one,
    // the send goes to that peer.
    EXPECT_EQ(sendto(s, {8, 0}, peer), -osErrAlreadyConnected);
    EXPECT_EQ(ops->sock_sendto(s, "x", 1, 0, nullptr, 0), 1);
    // The single packet also shows that the refused sends put nothing out.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(header(packets[0]).ip_dst, peer);
    // Connecting again disconnects first; the block stays.
    ASSERT_EQ(connect(s, ip4(10, 9, 0, 5)), 0);
    EXPECT_EQ(sotoinpcb(so(s))->inp_faddr, ip4(10, 9, 0, 5));
    EXPECT_EQ(rip_usrreqs.pru_disconnect(so(s)), 0);
    EXPECT_EQ(sotoinpcb(so(s))->inp_faddr, INADDR_ANY);
    // The socket got its block when it was opened. Attaching a second time is a kernel panic,
    // which the test kernel throws as KernelReset.
    EXPECT_THROW(rip_usrreqs.pru_attach(so(s), IPPROTO_ICMP, nullptr), KernelReset) << "rip_attach";
}

TEST_F(RawIpTest, TheListingHoldsEveryBlockBetweenTwoGenerationRecords) {
    int a = socket(IPPROTO_ICMP), b = socket(IPPROTO_IGMP);
    // Without a buffer the request just measures: two generation records of 24 bytes and two
    // blocks of 284 make 616.
    struct sysctl_req estimate = {};
    ASSERT_EQ(rip_pcblist(0, &estimate), 0);
    EXPECT_EQ(estimate.oldidx, 48u + 2 * 284);

    std::vector<char> buffer(4096);
    struct sysctl_req req = {buffer.data(), buffer.size(), 0};
    EXPECT_EQ(rip_pcblist(1, &req), osErrNotPermitted);
    ASSERT_EQ(rip_pcblist(0, &req), 0);
    ASSERT_EQ(req.oldidx, 24u + 2 * 284 + 24);
    struct xinpgen first, last;
    memcpy(&first, buffer.data(), sizeof first);
    // The closing record starts at 24 + 568 = 592. Its generation equals the first one's when no
    // block came or went during the listing.
    memcpy(&last, buffer.data() + 24 + 2 * 284, sizeof last);
    EXPECT_EQ(first.xig_len, 24u);
    EXPECT_EQ(first.xig_count, 2u);
    EXPECT_EQ(last.xig_gen, first.xig_gen);
    std::vector<std::pair<struct socket*, int>> listed;
    for (int i = 0; i < 2; i++) {
        struct xinpcb xi;
        memcpy(&xi, buffer.data() + 24 + i * 284, sizeof xi);
        EXPECT_EQ(xi.xi_len, 284u);
        EXPECT_EQ(xi.xi_socket.xso_so, xi.xi_inp.inp_socket);
        listed.push_back({xi.xi_inp.inp_socket, xi.xi_inp.inp_ip_p});
    }
    // The newest block comes first: b was opened after a.
    EXPECT_EQ(listed, (std::vector<std::pair<struct socket*, int>>{{so(b), IPPROTO_IGMP}, {so(a), IPPROTO_ICMP}}));
}

TEST_F(RawIpTest, InterfaceDownAndUpTakeTheAddressesRoutesAndGiveThemBack) {
    struct in_ifaddr* ia = firstInet(&port->ifp);
    ASSERT_NE(ia, nullptr);
    ASSERT_TRUE(ia->ia_flags & IFA_ROUTE);
    // Drops calls recorded before this point, so the counts below start at 0.
    rtinitCalls.clear();
    struct sockaddr_in other = in_sockaddr(ip4(10, 9, 0, 9));
    rip_ctlinput(0, sintosa(&other), nullptr);
    EXPECT_TRUE(rtinitCalls.empty()) << "not an address of this host";

    // Command 0 takes the address's route away and 2 gives it back. Down has to come first, since
    // up does nothing while IFA_ROUTE is set, as the last call shows.
    rip_ctlinput(0, ia->ia_ifa.ifa_addr, nullptr);
    EXPECT_FALSE(ia->ia_flags & IFA_ROUTE);
    ASSERT_EQ(rtinitCalls.size(), 1u);
    EXPECT_EQ(rtinitCalls[0].cmd, RTM_DELETE);

    rip_ctlinput(2, ia->ia_ifa.ifa_addr, nullptr);
    EXPECT_TRUE(ia->ia_flags & IFA_ROUTE);
    ASSERT_EQ(rtinitCalls.size(), 2u);
    EXPECT_EQ(rtinitCalls[1].cmd, RTM_ADD);
    EXPECT_EQ(rtinitCalls[1].flags, RTF_UP);
    rip_ctlinput(2, ia->ia_ifa.ifa_addr, nullptr);
    EXPECT_EQ(rtinitCalls.size(), 2u) << "already routed";
}
}  // namespace
