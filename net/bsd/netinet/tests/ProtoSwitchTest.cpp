// The joined protocol switch: UDP sockets on entry 1 with the forwarding
// wrappers, the copied transport fields, the socket-group options and the
// rate of the control-input lines.
#include "net/bsd/netinet/tests/InetFixture.h"
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/netinet/udp_var.h"

namespace inettest {
// Compares the transport's protocol switch with the one in inetdomain, which the join in SetUp
// completes from it, and then runs sockets through the result. Entries with the same index in both
// stand for the same type and protocol, so ip[i] and tr[i] can be compared directly. Sockets
// opened through ops go to inetdomain's entries, whose handlers forward to the transport or handle
// a call themselves. The fixture closes no sockets, so each test closes its own.
class ProtoSwitchTest : public InetTest {
protected:
    struct protosw* ipv4sw() { return inetdomain.dom_protosw; }
    struct protosw* transportsw() { return ippc_get_domain()->dom_protosw; }
};

TEST_F(ProtoSwitchTest, UdpSocketRunsOnEntryOne) {
    int s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    struct socket* so = socketOf(s);
    // The socket must point into inetdomain's switch, not the transport's, or its calls would pass
    // by the wrappers.
    EXPECT_EQ(so->so_proto, &ipv4sw()[1]);
    EXPECT_EQ(so->so_proto->pr_usrreqs, &udp_usrreqs);
    struct inpcb* inp = sotoinpcb(so);
    ASSERT_NE(inp, nullptr);
    EXPECT_EQ(inp->inp_vflag, INP_IPV4);
    EXPECT_EQ(inp->inp_ip_ttl, 64);
    EXPECT_EQ(udbinfo.ipi_count, 1u);
    EXPECT_EQ(so->so_snd.sb_hiwat, 9216u);
    EXPECT_EQ(so->so_rcv.sb_hiwat, 41600u);

    struct mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
    // The wrapper has to hand on all three arguments unchanged. An empty packet will do, since the
    // recorder behind it only stores the pointer.
    so->so_proto->pr_input(m, 20, IPPROTO_UDP);
    ASSERT_EQ(udpInputs.size(), 1u);
    EXPECT_EQ(udpInputs[0].m, m);
    EXPECT_EQ(udpInputs[0].off, 20);
    EXPECT_EQ(udpInputs[0].proto, IPPROTO_UDP);
    // The recording udp_input does not free what it gets, so the packet is still the test's.
    m_freem(m);

    EXPECT_EQ(ops->sock_close(s), 0);
    // Closing releases the control block, so inp is stale from here on; both the count and the
    // list must show it gone.
    EXPECT_EQ(udbinfo.ipi_count, 0u);
    EXPECT_EQ(udbinfo.listhead->lh_first, nullptr);
}

TEST_F(ProtoSwitchTest, JoinCopiesTheTransportFields) {
    struct protosw* ip = ipv4sw();
    struct protosw* tr = transportsw();
    EXPECT_EQ(ip[0].pr_usrreqs, tr[0].pr_usrreqs);
    EXPECT_EQ(ip[1].pr_init, udp_init);
    EXPECT_EQ(ip[2].pr_ctloutput, tr[2].pr_ctloutput);
    EXPECT_EQ(ip[2].pr_slowtimo, tr[2].pr_slowtimo);
    EXPECT_EQ(ip[2].pr_drain, tr[2].pr_drain);
    EXPECT_EQ(ip[5].pr_init, tr[5].pr_init);
    // The one check of a handler in the transport's own switch: its entry 4 must hold icmp_input.
    EXPECT_EQ(tr[4].pr_input, icmp_input);
    // Entry 0 takes its user requests from the transport but keeps IP's own initialiser.
    EXPECT_EQ(ip[0].pr_init, ip_init);
    for (int i = 0; i < inetswEntries; i++) {
        EXPECT_EQ(ip[i].pr_output, nullptr);
        EXPECT_EQ(ip[i].pr_fasttimo, nullptr);
        EXPECT_EQ(ip[i].pr_type, tr[i].pr_type) << i;
        EXPECT_EQ(ip[i].pr_protocol, tr[i].pr_protocol) << i;
        EXPECT_EQ(ip[i].pr_flags, tr[i].pr_flags) << i;
    }
    EXPECT_EQ(inetdomain.dom_rtattach, in_inithead);
    // The offset is in bits: the address starts at byte 4 of a sockaddr_in, 4 * 8 = 32. The key is
    // the whole 16-byte sockaddr_in.
    EXPECT_EQ(inetdomain.dom_rtoffset, 32);
    EXPECT_EQ(inetdomain.dom_maxrtkey, 16);
    // With no attach hook in the transport's domain, only inetdomain sets up the Internet routing
    // table.
    EXPECT_EQ(ippc_get_domain()->dom_rtattach, nullptr);
}

TEST_F(ProtoSwitchTest, TcpAndRawSocketsOpen) {
    // The first element is spelled out as std::pair because the list's type is deduced from it;
    // the bare braces after it could not supply one.
    for (auto [type, proto] : {std::pair{SOCK_STREAM, 0}, {SOCK_RAW, IPPROTO_RAW}, {SOCK_RAW, IPPROTO_ICMP}}) {
        int s = ops->sock_socket(AF_INET, type, proto);
        EXPECT_GE(s, 0) << type << " " << proto;
        EXPECT_EQ(ops->sock_close(s), 0);
    }
}

TEST_F(ProtoSwitchTest, SocketGroupOptions) {
    int s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
    int group = 7;
    // The socket calls return errors negated, while pr_ctloutput, called directly further down,
    // returns them positive.
    EXPECT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, 0x1012, &group, sizeof group), -osErrSocketGroupJoin);
    EXPECT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, 0x1013, &group, sizeof group), -osErrSocketGroupOption);
    short shortValue = 7;
    EXPECT_EQ(ops->sock_setsockopt(s, IPPROTO_IP, 0x1012, &shortValue, sizeof shortValue), -osErrInvalid)
        << "exactly four bytes";
    // Other options and reads fall through to IP's options.
    struct sockopt sopt = {SOPT_GET, IPPROTO_IP, 0x1012, &group, sizeof group, nullptr};
    EXPECT_EQ(socketOf(s)->so_proto->pr_ctloutput(socketOf(s), &sopt), osErrNoProtocolOption);
    ops->sock_close(s);
}

TEST_F(ProtoSwitchTest, ControlInputLinesAtMostOnceASecond) {
    kernel.printed.clear();
    for (int i = 0; i < 100; i++)
        ipv4sw()[2].pr_ctlinput(3, nullptr, nullptr);
    EXPECT_EQ(kernel.printed, "tcp_ctlinput: called\n");
    // 20 ticks make one second of the stack clock, so the next call may print again.
    clockTicks(20);
    ipv4sw()[2].pr_ctlinput(3, nullptr, nullptr);
    // The raw entry keeps a limit of its own: its first line comes out in the same second as the
    // tcp line, its second does not.
    ipv4sw()[3].pr_ctlinput(3, nullptr, nullptr);
    ipv4sw()[3].pr_ctlinput(3, nullptr, nullptr);
    EXPECT_EQ(kernel.printed, "tcp_ctlinput: called\ntcp_ctlinput: called\nraw_raw_ctlinput: called\n");
}

TEST_F(ProtoSwitchTest, ExportTableSlots) {
    EXPECT_EQ(ipv4_funcs.in_control, _in_control);
    EXPECT_EQ(ipv4_funcs.in_ifaddrhead, &in_ifaddrhead);
    EXPECT_EQ(ipv4_funcs.inetctlerrmap, inetctlerrmap);
    EXPECT_EQ(ipv4_funcs.arp_ifinit, _arp_ifinit);
    EXPECT_EQ(ipv4_funcs.arpresolve, _arpresolve);
    EXPECT_EQ(get_in_ifaddrhead(), &in_ifaddrhead);
    // Done last, because the functions without the underscore go through this table. Without it
    // in_control reports a missing service before its null arguments matter, and the list getter
    // returns null.
    _ipv4_funcs_table = nullptr;
    EXPECT_EQ(in_control(nullptr, 0, nullptr, nullptr, nullptr), osErrServiceMissing);
    EXPECT_EQ(get_in_ifaddrhead(), nullptr);
}
}  // namespace inettest
