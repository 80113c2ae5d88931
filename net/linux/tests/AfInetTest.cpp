// The AF_INET family over the test protocol tables: creation, ports, bind,
// connect, listen, names, pending errors, ioctls and the driver's start.
#include <string.h>
#include "net/linux/tests/MinbootStackFixture.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromTimeoutHandler.h"

namespace {

using AfInet = MinbootStack;

constexpr uint32_t hostA = 0x0A00000A;  // 10.0.0.10, network order
constexpr uint32_t hostB = 0x0B00000A;  // 10.0.0.11

// Reads the port back through getsockname and swaps its bytes. Port 1026 is 0x0402 and is read as
// 0x0204; the shifts give 0x20402, and the cast drops the upper bits to leave 0x0402.
uint16_t boundPort(sock_ops& ops, int s) {
    sockaddr_in sin{};
    int length = sizeof sin;
    ops.getsockname(s, &sin, &length);
    return uint16_t(sin.sin_port >> 8 | sin.sin_port << 8);
}

// Protocol 0 takes the default of the socket type, and a protocol that does not fit the type is
// refused. Type 3 has no default, so it fails with protocol 0 but works with 1.
TEST_F(AfInet, CreateChoosesTheProtocolTable) {
    struct Case {
        int type, protocol, result;
        proto* table;
        int number;
    };
    const Case cases[] = {
        {2, 6, -44, nullptr, 0},      {3, 0, -44, nullptr, 0},      {1, 17, -44, nullptr, 0},
        {4, 0, 0, &tcp_prot, 6},      {1, 0, 0, &tcp_prot, 6},      {1, 6, 0, &tcp_prot, 6},
        {2, 0, 0, &udp_prot, 17},     {2, 17, 0, &udp_prot, 17},    {3, 1, 0, &raw_prot, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.protocol);
        int s = ops.socket(2, c.type, c.protocol);
        // A refused row has no sock to look at, so its table and number columns are not used.
        if (c.result < 0) {
            EXPECT_EQ(s, c.result);
            continue;
        }
        ASSERT_GE(s, 0);
        sock* sk = sockOf(s);
        EXPECT_EQ(sk->prot, c.table);
        EXPECT_EQ(sk->protocol, c.number);
        EXPECT_EQ(sk->socket, &sox[s]);
        EXPECT_EQ(sk->state, TCP_CLOSE);
        EXPECT_EQ(sk->sndbuf, 65535);
        EXPECT_EQ(sk->rto, 60u);
        EXPECT_EQ(sk->mtu, 576);
        EXPECT_EQ(sk->ip_ttl, 64);
        EXPECT_EQ(sk->dummy_th.doff, 5);
        EXPECT_EQ(sk->timer.function, net_timer);
    }
    // Six of the nine rows succeed and none of their sockets is closed, so a higher count would
    // mean that a failed create kept its entry.
    EXPECT_EQ(sockets_in_use, 6) << "failed creates gave their entries back";
}

// A raw sock has no port, so its protocol number stands in as num and picks the chain without any
// bind. The source field holds it in network order, 89 << 8.
TEST_F(AfInet, ARawSockIsHashedUnderItsProtocolAtOnce) {
    int s = ops.socket(2, 3, 89);
    sock* sk = sockOf(s);
    EXPECT_EQ(sk->num, 89);
    EXPECT_EQ(sk->reuse, 1);
    EXPECT_EQ(raw_prot.sock_array[89], sk);
    EXPECT_EQ(sk->dummy_th.source, 89 << 8);
    EXPECT_EQ(get_sock_raw(raw_prot.sock_array[89], 89, 0, 0), sk);
    // The init result is forced to fail, and the caller must get that very value, with chain 90
    // left empty.
    doubles::state().rawInitResult = -56;
    EXPECT_EQ(ops.socket(2, 3, 90), -56);
    EXPECT_EQ(raw_prot.sock_array[90], nullptr) << "a failed init destroys the sock";
}

TEST_F(AfInet, AutomaticPortsFollowTheRotorAndSkipTakenChains) {
    int first = ops.socket(2, 2, 0);
    int second = ops.socket(2, 2, 0);
    char data[4] = {};
    // Sending on an unbound socket binds it, so the order of the sends, not of the creations,
    // decides who gets which port.
    ops.send(first, data, 4, 0);
    ops.send(second, data, 4, 0);
    EXPECT_EQ(boundPort(ops, first), 1026);
    EXPECT_EQ(boundPort(ops, second), 1027);
    // A sock on port 1284 takes chain 4, so 1028 is skipped.
    int taken = ops.socket(2, 2, 0);
    sockaddr_in at = address(0, 1284);
    ASSERT_EQ(ops.bind(taken, &at, sizeof at), 0);
    int third = ops.socket(2, 2, 0);
    int fourth = ops.socket(2, 2, 0);
    ops.send(third, data, 4, 0);
    ops.send(fourth, data, 4, 0);
    EXPECT_EQ(boundPort(ops, third), 1029);
    EXPECT_EQ(boundPort(ops, fourth), 1030);
}

// The loop puts one sock into each of the 256 chains, on ports 1026 to 1281, so no chain is empty
// when the next two sockets ask for a port.
TEST_F(AfInet, WithNoEmptyChainTheShortestChainsFreePortWins) {
    for (int port = 1026; port < 1026 + 256; ++port) {
        int s = ops.socket(2, 2, 0);
        sockaddr_in at = address(0, uint16_t(port));
        ASSERT_EQ(ops.bind(s, &at, sizeof at), 0) << port;
    }
    int a = ops.socket(2, 2, 0);
    int b = ops.socket(2, 2, 0);
    char data[4] = {};
    // All chains are equally long here, so the search settles on chain 2, where 1026 is taken and
    // 1282 is free. That chain then has two members, which sends the next socket to chain 3 and
    // port 1283.
    ops.send(a, data, 4, 0);
    ops.send(b, data, 4, 0);
    EXPECT_EQ(boundPort(ops, a), 1026 + 256) << "1026 is in use: 256 further";
    EXPECT_EQ(boundPort(ops, b), 1027 + 256) << "the rotor did not move; chain 2 is longer now";
    // 256 explicit binds and two automatic ones make 258, and as nothing was closed the highest
    // count is the same.
    EXPECT_EQ(udp_prot.inuse, 258);
    EXPECT_EQ(udp_prot.highestinuse, 258);
}

TEST_F(AfInet, BindRules) {
    doubles::state().ownAddresses = {hostA, hostB};
    int s = ops.socket(2, 2, 0);
    sockaddr_in at = address(hostA, 5000);
    // The length is less than the 16 bytes of a sockaddr_in. Neither this bind nor the foreign one
    // leaves the socket bound, so the multicast bind after them can still succeed.
    EXPECT_EQ(ops.bind(s, &at, 8), -14) << "short address";
    sockaddr_in foreign = address(0x0900000A, 5000);
    EXPECT_EQ(ops.bind(s, &foreign, sizeof foreign), -50);
    sockaddr_in group = address(0x010000E0, 5000);  // 224.0.0.1
    EXPECT_EQ(ops.bind(s, &group, sizeof group), 0) << "multicast";
    EXPECT_EQ(ops.bind(s, &at, sizeof at), -14) << "second bind";

    int t = ops.socket(2, 2, 0);
    sockaddr_in any = address(0, 5000);
    // The first socket holds port 5000 on a multicast address, and the wildcard address still
    // conflicts with it.
    EXPECT_EQ(ops.bind(t, &any, sizeof any), -49) << "no reuse";

    int connected = ops.socket(2, 2, 0);
    sockaddr_in peer = address(0x0100000A, 7);
    ASSERT_EQ(ops.connect(connected, &peer, sizeof peer), 0);
    // Port 5000 is also taken, yet the answer is -3 and not -49: the state of the sock decides
    // before the port is considered.
    EXPECT_EQ(ops.bind(connected, &any, sizeof any), -3) << "not closed";
}

TEST_F(AfInet, ReuseWithDifferentLocalAddresses) {
    doubles::state().ownAddresses = {hostA, hostB};
    int on = 1;
    int a = ops.socket(2, 2, 0), b = ops.socket(2, 2, 0), c = ops.socket(2, 2, 0), d = ops.socket(2, 2, 0);
    // Only a, b and c get the reuse option; d goes without it to show that both sides must allow
    // the sharing.
    for (int s : {a, b, c})
        ASSERT_EQ(ops.setsockopt(s, 1, 0x4, &on, sizeof on), 0);
    sockaddr_in atA = address(hostA, 6000), atB = address(hostB, 6000);
    EXPECT_EQ(ops.bind(a, &atA, sizeof atA), 0);
    EXPECT_EQ(ops.bind(b, &atB, sizeof atB), 0);
    EXPECT_EQ(ops.bind(c, &atA, sizeof atA), 0) << "both reuse";
    EXPECT_EQ(ops.bind(d, &atA, sizeof atA), -49) << "d has no reuse";
    // Listening takes away c's willingness to share: e has reuse set just as c had when it bound
    // beside a, but is now refused.
    ASSERT_EQ(ops.listen(c, 5), 0);
    int e = ops.socket(2, 2, 0);
    ops.setsockopt(e, 1, 0x4, &on, sizeof on);
    EXPECT_EQ(ops.bind(e, &atA, sizeof atA), -49) << "a listening sock conflicts";
}

TEST_F(AfInet, PutSockOrdersAChainByLocalAddress) {
    doubles::state().ownAddresses = {hostA, hostB};
    int on = 1;
    int wild = ops.socket(2, 2, 0), bound = ops.socket(2, 2, 0);
    for (int s : {wild, bound})
        ops.setsockopt(s, 1, 0x4, &on, sizeof on);
    sockaddr_in any = address(0, 7000), atA = address(hostA, 7000);
    ops.bind(wild, &any, sizeof any);
    ops.bind(bound, &atA, sizeof atA);
    // A chain is picked by the low eight bits of the port, so 7000 falls into chain 88. Both socks
    // are there, and only their order is in question.
    sock* head = udp_prot.sock_array[7000 & 255];
    ASSERT_NE(head, nullptr);
    // 10.0.0.10 read as a little-endian word is 0x0A00000A: the first mask,
    // 0xFF000000, already holds part of it, and shifted left it is 0, so
    // the bound sock goes ahead of every member.
    EXPECT_EQ(head, sockOf(bound));
    EXPECT_EQ(head->next, sockOf(wild));
    // Lookups: the exact local address scores higher than the wildcard.
    EXPECT_EQ(get_sock(&udp_prot, uint16_t(7000 >> 8 | 7000 << 8), 0x0100000A, 0x0700, hostA), sockOf(bound));
    // A sock bound to hostA cannot take what is addressed to hostB, so the wildcard sock is the
    // only match left.
    EXPECT_EQ(get_sock(&udp_prot, uint16_t(7000 >> 8 | 7000 << 8), 0x0100000A, 0x0700, hostB), sockOf(wild));
    EXPECT_EQ(get_sock_mcast(head, uint16_t(7000 >> 8 | 7000 << 8), 0x0100000A, 0x0700, hostB), sockOf(wild));
    // Another wildcard sock (mask 0xFFFFFFFF) goes ahead of the first
    // wildcard member.
    int late = ops.socket(2, 2, 0);
    ops.setsockopt(late, 1, 0x4, &on, sizeof on);
    ops.bind(late, &any, sizeof any);
    // The chain now runs bound, late, wild: the exact address stays in front, and the newer
    // wildcard sock stands before the older.
    EXPECT_EQ(head->next, sockOf(late));
    EXPECT_EQ(head->next->next, sockOf(wild));
}

TEST_F(AfInet, NonBlockingConnect) {
    int s = ops.socket(2, 1, 0);
    sockaddr_in peer = address(0x0100000A, 80);
    // The first call starts the handshake and answers -65; a repeat while it is under way answers
    // -64. Until it completes there is no peer name to give.
    EXPECT_EQ(ops.connect(s, &peer, sizeof peer), -65);
    EXPECT_EQ(ops.connect(s, &peer, sizeof peer), -64);
    EXPECT_EQ(ops.getpeername(s, &peer, nullptr), -58);
    // The handshake is completed by hand. The next connect then reports success and moves
    // connState to 2.
    sockOf(s)->state = TCP_ESTABLISHED;
    EXPECT_EQ(ops.connect(s, &peer, sizeof peer), 0);
    EXPECT_EQ(sockOf(s)->connState, 2);

    // A refused handshake reports its error once.
    int t = ops.socket(2, 1, 0);
    EXPECT_EQ(ops.connect(t, &peer, sizeof peer), -65);
    // A closed state with a pending error stands for the refusal. The next connect returns the
    // error negated and puts connState back to 0.
    sockOf(t)->state = TCP_CLOSE;
    sockOf(t)->err = 61;
    EXPECT_EQ(ops.connect(t, &peer, sizeof peer), -61);
    EXPECT_EQ(sockOf(t)->connState, 0);

    int u = ops.socket(2, 2, 0);
    sockaddr_in name{};
    int length = sizeof name;
    EXPECT_EQ(ops.getpeername(u, &name, &length), -58);
    EXPECT_EQ(ops.connect(u, &peer, sizeof peer), 0) << "UDP completes at once";
    EXPECT_EQ(ops.getpeername(u, &name, &length), 0);
    EXPECT_EQ(name.sin_addr, peer.sin_addr);
    EXPECT_EQ(name.sin_port, peer.sin_port);
    EXPECT_EQ(length, 16);
}

TEST_F(AfInet, GetnameWritesAtMostTheCallersLength) {
    int s = ops.socket(2, 2, 0);
    char data[4] = {};
    ops.send(s, data, 4, 0);
    uint8_t out[16];
    memset(out, 0xEE, sizeof out);
    // Only four of the sixteen bytes may be written: the family and the port. The length still
    // comes back as 16, so the caller can tell that the name was cut.
    int length = 4;
    EXPECT_EQ(ops.getsockname(s, out, &length), 0);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(out[0], 2);
    // The port is in network order, so its high byte comes first: 1026 >> 8 is 4.
    EXPECT_EQ(out[2], 1026 >> 8);
    EXPECT_EQ(out[4], 0xEE) << "nothing beyond the given length";
}

TEST_F(AfInet, AcceptHandsOutTheProtocolsNewSockWithItsPeer) {
    int s = ops.socket(2, 1, 0);
    ASSERT_EQ(ops.listen(s, 5), 0);
    sockOf(s)->err = 61;
    // No connection is ready, so accept would block. The error planted in the listener must be
    // gone afterwards without having been returned.
    EXPECT_EQ(ops.accept(s, nullptr, nullptr), -6);
    EXPECT_EQ(sockOf(s)->err, 0) << "a refused accept clears the listener's error";

    // Stands for the sock a protocol would hand out. It is cleared first, so the fields not set
    // below are zero and not leftover memory.
    auto* newsk = static_cast<sock*>(Koral_driverAllocate(sizeof(sock)));
    memset(newsk, 0, sizeof *newsk);
    newsk->prot = &tcp_prot;
    newsk->protocol = 6;
    newsk->state = TCP_ESTABLISHED;
    newsk->daddr = 0x0200000A;
    newsk->dummy_th.dest = 0x5000;
    // The callbacks must point to a function, since a later state change or wakeup on this sock
    // would otherwise call through null.
    newsk->state_change = newsk->data_ready = newsk->write_space = newsk->error_report = def_callbackState;
    doubles::state().acceptResult = 0;
    doubles::state().acceptSock = newsk;
    sockaddr_in peer{};
    int length = sizeof peer;
    int n = ops.accept(s, &peer, &length);
    ASSERT_GT(n, s);
    EXPECT_EQ(sockOf(n), newsk);
    EXPECT_EQ(newsk->socket, &sox[n]);
    EXPECT_EQ(sox[n].type, 1);
    EXPECT_EQ(peer.sin_addr, 0x0200000Au);
    // The port is passed on in network order: 0x5000 went in as dest and comes out unswapped.
    EXPECT_EQ(peer.sin_port, 0x5000);
    EXPECT_EQ(length, 16);
}

TEST_F(AfInet, ListenClampsTheBacklog) {
    int s = ops.socket(2, 1, 0);
    // A backlog outside the range is not an error: 1000 is cut to 128, and the -3 below is raised
    // to 0.
    EXPECT_EQ(ops.listen(s, 1000), 0);
    EXPECT_EQ(sockOf(s)->max_ack_backlog, 128);
    EXPECT_EQ(sockOf(s)->state, TCP_LISTEN);
    EXPECT_NE(sockOf(s)->num, 0) << "bound automatically";
    int t = ops.socket(2, 1, 0);
    ops.listen(t, -3);
    EXPECT_EQ(sockOf(t)->max_ack_backlog, 0);
}

TEST_F(AfInet, APendingErrorIsReportedOnce) {
    int s = ops.socket(2, 2, 0);
    char data[8] = {};
    // Errors are stored as positive numbers and returned negated. The first call takes the error
    // away, so the same send then succeeds with its 8 bytes.
    sockOf(s)->err = 55;
    EXPECT_EQ(ops.send(s, data, 8, 0), -55);
    EXPECT_EQ(ops.send(s, data, 8, 0), 8);
    sockOf(s)->err = 60;
    EXPECT_EQ(ops.recv(s, data, 8, 0), -60);
    EXPECT_EQ(ops.recv(s, data, 8, 0), -6) << "nothing queued: would block";
    EXPECT_EQ(ops.shutdown(s, 1), -58) << "not connected";
    sockaddr_in peer = address(0x0100000A, 7);
    ops.connect(s, &peer, sizeof peer);
    // On a connected socket 3 is out of range for the direction. Direction 1 closes the sending
    // side, after which both send and sendto fail.
    EXPECT_EQ(ops.shutdown(s, 3), -14);
    EXPECT_EQ(ops.shutdown(s, 1), 0);
    EXPECT_EQ(ops.send(s, data, 8, 0), -17);
    EXPECT_EQ(ops.sendto(s, data, 8, 0, &peer, sizeof peer), -17);
}

TEST_F(AfInet, IoctlDispatch) {
    int s = ops.socket(2, 2, 0);
    // There is no time to report until a packet has been stamped; a nonzero stamp makes the same
    // request succeed.
    EXPECT_EQ(ops.ioctl(s, 0x8906, nullptr), -2);
    sockOf(s)->stamp.tv_sec = 5;
    EXPECT_EQ(ops.ioctl(s, 0x8906, nullptr), 0);
    const unsigned reaching[] = {0x890B, 0x890C, 0x8911, 0x8924, 0x8931, 0x8932, 0x8950, 0x8952,
                                 0x8970, 0x8972, 0x11227, 0x11229, 0x11230};
    for (unsigned command : reaching)
        EXPECT_EQ(ops.ioctl(s, command, nullptr), 0) << std::hex << command;
    // The test protocol records each command it is given, so this shows that all of them arrived
    // once and in order, and that 0x8906 was answered without it.
    EXPECT_EQ(doubles::state().ioctls, std::vector<unsigned>(std::begin(reaching), std::end(reaching)));
    // These lie just beside or between the accepted commands and must be refused, which pins the
    // edges of the ranges.
    for (unsigned command : {0x8910u, 0x8925u, 0x8953u, 0x11228u, 0u})
        EXPECT_EQ(ops.ioctl(s, command, nullptr), -1) << std::hex << command;
}

TEST_F(AfInet, StartWithoutSockRegStartsNoTickAndPostsNothing) {
    KoralDriver* reg = Koral_driverLookup("sockReg");
    const char* name = reg->driverName;
    // Drivers are looked up by name, so renaming the entry hides it. The old name is put back
    // right after the start, before any check, so that later lookups find it again.
    reg->driverName = "sockRegHidden";
    unsigned free = PromTimeoutHandler::prom().freeCount();
    EXPECT_EQ(inetStart(), 0);
    reg->driverName = name;
    EXPECT_EQ(doubles::state().configIpPosts, 0);
    // An equal count of free timer entries shows that the start took none for a tick.
    EXPECT_EQ(PromTimeoutHandler::prom().freeCount(), free);
}

TEST_F(AfInet, TheTickRunsEveryFiftyMilliseconds) {
    stepTicks(1);
    // The clock is read after one step, so the difference covers exactly the twenty steps that
    // follow: 20 times 50 is 1000.
    uint32_t ms = PromTimeoutHandler::prom().currentTick();
    stepTicks(20);
    EXPECT_EQ(PromTimeoutHandler::prom().currentTick() - ms, 1000u);
}

}  // namespace
