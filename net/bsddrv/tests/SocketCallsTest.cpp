// The socket call table of "BsdSock" over the test domain: descriptors,
// sends and receives, options, connections and the event protocol.
#include <string>
#include <vector>
#include "net/bsddrv/tests/SocketFixture.h"

namespace {

using SocketCalls = SocketTest;

TEST_F(SocketCalls, DescriptorsComeLowestFirstAndRunOutAt1536) {
    std::vector<int> open;
    for (int i = 0; i < 1536; ++i) {
        int s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
        // Fresh descriptors are handed out in rising order, 0 to 1535, which uses up the table.
        ASSERT_EQ(s, i);
        open.push_back(s);
    }
    EXPECT_EQ(ops->sock_socket(AF_INET, SOCK_DGRAM, 0), -osErrSocketTableFull);
    // Closed in the order 700, then 3, so that reuse by lowest number and reuse by latest release
    // both predict 3 first; the full table gives them no other choices.
    EXPECT_EQ(ops->sock_close(700), 0);
    EXPECT_EQ(ops->sock_close(3), 0);
    EXPECT_EQ(ops->sock_socket(AF_INET, SOCK_DGRAM, 0), 3) << "most recently freed first";
    EXPECT_EQ(ops->sock_socket(AF_INET, SOCK_DGRAM, 0), 700);
    // 3 and 700 were opened again, so each number in the list is valid once more.
    for (int s : open)
        EXPECT_EQ(ops->sock_close(s), 0);
}

TEST_F(SocketCalls, BadDescriptorsAndCreationErrors) {
    int s = udpSocket(0);
    ASSERT_EQ(ops->sock_close(s), 0);
    // Covers a descriptor just closed, values below zero, the first index past the table (1536)
    // and one far beyond it. Each must be refused before the table is used.
    for (int bad : {s, -1, -1536, 1536, 99999})
        EXPECT_EQ(ops->sock_listen(bad, 1), -osErrBadDescriptor) << bad;
    EXPECT_EQ(ops->sock_close(s), -osErrBadDescriptor);
    EXPECT_EQ(ops->sock_socket(AF_INET, SOCK_RAW, 0), -osErrProtocolNotSupported);
    // Protocol 17 belongs to datagram sockets here, so asking for it as a stream finds no match.
    EXPECT_EQ(ops->sock_socket(AF_INET, SOCK_STREAM, 17), -osErrProtocolNotSupported);
    // The route domain comes with the RoutingTable driver, which this fixture does not have.
    EXPECT_EQ(ops->sock_socket(AF_ROUTE, SOCK_RAW, 0), -osErrProtocolNotSupported);
    EXPECT_EQ(ops->sock_socket(AF_INET, SOCK_DGRAM, 0), 0) << "failures give their slot back";
}

TEST_F(SocketCalls, DatagramsCarryTheirSendersAddress) {
    int a = udpSocket(10), b = udpSocket(11);
    EXPECT_EQ(sendTo(a, 11, "hello", 5), 5);
    EXPECT_EQ(sendTo(a, 11, "again!", 6), 6);
    char buffer[64];
    struct sockaddr from = {};
    int fromLength = sizeof from;
    // Takes 3 of the 5 bytes of "hello". The next receive returns the 6 bytes of "again!" and not
    // the remaining "lo".
    EXPECT_EQ(ops->sock_recvfrom(b, buffer, 3, 0, &from, &fromLength), 3) << "the rest of the datagram goes";
    EXPECT_EQ(std::string(buffer, 3), "hel");
    EXPECT_EQ(fromLength, 16);
    // The port is in network byte order, so its low byte is the second one of sa_data.
    EXPECT_EQ(from.sa_data[1], 10);
    // A peek leaves the datagram queued: the same 6 bytes come again below, and only the third
    // call finds nothing.
    EXPECT_EQ(ops->sock_recvfrom(b, buffer, sizeof buffer, MSG_PEEK, nullptr, nullptr), 6);
    EXPECT_EQ(ops->sock_recvfrom(b, buffer, sizeof buffer, 0, nullptr, nullptr), 6);
    EXPECT_EQ(ops->sock_recvfrom(b, buffer, sizeof buffer, 0, nullptr, nullptr), -osErrWouldBlock);

    // One byte more than the 9216 of a datagram socket's send buffer. Waiting for space could
    // never help, so the error is not a would-block.
    std::string big(9217, 'x');
    EXPECT_EQ(sendTo(a, 11, big.data(), big.size()), -osErrMessageTooLong) << "larger than the high-water mark";
    EXPECT_EQ(ops->sock_sendto(a, "x", 1, 0, nullptr, 0), -osErrDestinationRequired);
    // 17 addresses of 16 bytes give 272 bytes, so the claimed length of 256 stays inside real
    // storage while still being over the limit.
    struct sockaddr longAddress[17] = {};
    EXPECT_EQ(ops->sock_sendto(a, "x", 1, 0, longAddress, 256), -osErrNameTooLong);
}

TEST_F(SocketCalls, MessagesWithVectorsAndControl) {
    int a = udpSocket(12), b = udpSocket(13);
    struct sockaddr to = testdomain_address(13);
    char parts[10][3];
    struct iovec iov[10];
    for (int i = 0; i < 10; ++i) {
        // Each part is one digit written three times, so the received string shows order and
        // boundaries of the parts.
        memset(parts[i], '0' + i, 3);
        iov[i] = {parts[i], 3};
    }
    struct msghdr msg = {reinterpret_cast<caddr_t>(&to), sizeof to, iov, 10, nullptr, 0, 0};
    EXPECT_EQ(ops->sock_sendmsg(a, &msg, 0), 30) << "more than 7 elements use an allocated vector";
    // The vector still has only ten elements, so the call has to be refused by its count before
    // the elements are read.
    msg.msg_iovlen = 1024;
    EXPECT_EQ(ops->sock_sendmsg(a, &msg, 0), -osErrMessageTooLong);
    char control[8] = {};
    msg = {reinterpret_cast<caddr_t>(&to), sizeof to, iov, 1, control, 8, 0};
    EXPECT_EQ(ops->sock_sendmsg(a, &msg, 0), -osErrInvalid) << "control shorter than its header";
    char bigControl[240] = {};
    msg.msg_control = bigControl;
    // 240 bytes are more than the 236 that an mbuf holds.
    msg.msg_controllen = 240;
    EXPECT_EQ(ops->sock_sendmsg(a, &msg, 0), -osErrInvalid);

    char in[40] = {};
    // Splits the input after 4 bytes, in the middle of the second part, so the receive has to
    // scatter across a boundary that the sender did not have.
    struct iovec inv[2] = {{in, 4}, {in + 4, 36}};
    struct sockaddr from;
    struct msghdr rmsg = {reinterpret_cast<caddr_t>(&from), sizeof from, inv, 2, nullptr, 0, 0};
    // Only the first send went through, so exactly one datagram of 30 bytes is waiting.
    EXPECT_EQ(ops->sock_recvmsg(b, &rmsg, 0), 30);
    EXPECT_EQ(std::string(in, 30), "000111222333444555666777888999");
    EXPECT_EQ(rmsg.msg_namelen, 16u);
    // The caller's own vector pointer must be in the header afterwards, not that of an internal
    // copy.
    EXPECT_EQ(rmsg.msg_iov, inv);
}

TEST_F(SocketCalls, StreamSendsAreCutToTheSpaceAndReceivesSeeTheFin) {
    int client, server;
    streamPair(20, &client, &server);
    std::string data(40000, 'd');
    // The peer's receive buffer (16384) and then our send buffer (16384) take it.
    EXPECT_EQ(ops->sock_sendto(client, data.data(), data.size(), 0, nullptr, 0), 32768);
    // Both buffers are full, so even 10 bytes find no space.
    EXPECT_EQ(ops->sock_sendto(client, data.data(), 10, 0, nullptr, 0), -osErrWouldBlock);
    char buffer[20000];
    // Returns only what the receive buffer holds, although there is room for 20000. Emptying it
    // lets the other 16384 bytes move over from the client's send buffer for the next call.
    EXPECT_EQ(ops->sock_recvfrom(server, buffer, sizeof buffer, 0, nullptr, nullptr), 16384);
    EXPECT_EQ(ops->sock_recvfrom(server, buffer, sizeof buffer, 0, nullptr, nullptr), 16384);
    EXPECT_EQ(ops->sock_recvfrom(server, buffer, sizeof buffer, 0, nullptr, nullptr), -osErrWouldBlock);
    // A receive of zero bytes returns 0 even with nothing queued, where a longer one would report
    // would-block.
    EXPECT_EQ(ops->sock_recvfrom(server, buffer, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ops->sock_shutdown(client, SHUT_WR), 0);
    EXPECT_EQ(ops->sock_recvfrom(server, buffer, sizeof buffer, 0, nullptr, nullptr), 0) << "after the FIN";
    // The shutdown closed the client's sending side, so its own sends fail from now on.
    EXPECT_EQ(ops->sock_sendto(client, "x", 1, 0, nullptr, 0), -osErrBrokenPipe);
    EXPECT_EQ(ops->sock_close(client), 0);
    EXPECT_EQ(ops->sock_close(server), 0);
}

TEST_F(SocketCalls, ConnectInProgressAcceptAndNames) {
    int listener = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr a = testdomain_address(30);
    ASSERT_EQ(ops->sock_bind(listener, &a, sizeof a), 0);
    EXPECT_EQ(ops->sock_accept(listener, nullptr, nullptr), -osErrInvalid) << "not listening";
    ASSERT_EQ(ops->sock_listen(listener, 3), 0);
    EXPECT_EQ(ops->sock_accept(listener, nullptr, nullptr), -osErrWouldBlock);
    int client = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
    char buffer[8];
    EXPECT_EQ(ops->sock_recvfrom(client, buffer, 8, 0, nullptr, nullptr), -osErrNotConnected);
    // Sockets here do not wait: the connect stays pending until testdomain_complete_connections
    // finishes it, and a second call in between is told so.
    EXPECT_EQ(ops->sock_connect(client, &a, sizeof a), -osErrInProgress);
    EXPECT_EQ(ops->sock_connect(client, &a, sizeof a), -osErrAlreadyInProgress);
    struct sockaddr name;
    int length = sizeof name;
    EXPECT_EQ(ops->sock_getpeername(client, &name, &length), -osErrNotConnected);
    testdomain_complete_connections();
    EXPECT_EQ(ops->sock_connect(client, &a, sizeof a), -osErrAlreadyConnected);
    // Less than an address, to show that accept does not write past the length given.
    length = 4;
    int server = ops->sock_accept(listener, &name, &length);
    ASSERT_GE(server, 0);
    EXPECT_EQ(length, 4) << "copied at most to the given length";
    // Accepting counts as consuming the listener's read event, which is what allows the event code
    // to signal it again.
    EXPECT_EQ(socktab[listener].consumed, 1);
    EXPECT_TRUE(socketOf(server)->so_state & SS_NBIO);
    length = sizeof name;
    EXPECT_EQ(ops->sock_getsockname(server, &name, &length), 0);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(name.sa_data[1], 30);
    length = sizeof name;
    EXPECT_EQ(ops->sock_getpeername(server, &name, &length), 0);
    // The client was never bound, so its port was chosen by the connect. The cast keeps a port
    // byte above 127 from turning negative.
    EXPECT_EQ(static_cast<u_char>(name.sa_data[1]), portOfSocket(client));
    EXPECT_EQ(ops->sock_close(listener), 0);
    EXPECT_EQ(ops->sock_close(server), 0);
    EXPECT_EQ(ops->sock_close(client), 0);
}

TEST_F(SocketCalls, OptionsAtTheSocketLevel) {
    int s = udpSocket(40);
    int value = 1, length = 4;
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, 4), 0);
    value = 0;
    EXPECT_EQ(ops->sock_getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, &length), 0);
    // The answer is the option's own bit, not the 1 that was set, so callers can only test it for
    // non-zero.
    EXPECT_EQ(value, SO_REUSEADDR);
    EXPECT_EQ(length, 4);
    value = 5000;
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &value, 4), 0);
    EXPECT_EQ(socketOf(s)->so_snd.sb_hiwat, 5000u);
    value = 0;
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &value, 4), -osErrInvalid);
    // Above the largest possible reservation of 233016, which gives a different error than the
    // zero before it.
    value = 300000;
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &value, 4), -osErrNoBufferSpace);
    value = 9000;
    // 9000 is more than the 5000 set as the send buffer's size just above.
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_SNDLOWAT, &value, 4), 0);
    EXPECT_EQ(socketOf(s)->so_snd.sb_lowat, 5000) << "capped at the high-water mark";
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &value, 4), -osErrNotSupported);
    value = 77;
    // The call reports success without storing anything, so a caller has to set the value first.
    EXPECT_EQ(ops->sock_getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &value, &length), 0);
    EXPECT_EQ(value, 77) << "the caller's value stays";
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_DEBUG, nullptr, 4), -osErrBadAddress);
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_DEBUG, &value, -1), -osErrInvalid);
    length = -1;
    EXPECT_EQ(ops->sock_getsockopt(s, SOL_SOCKET, SO_DEBUG, &value, &length), -osErrInvalid);
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, 0x7777, &value, 4), -osErrNoProtocolOption);
    // Levels other than SOL_SOCKET are passed to the protocol, and the test domain has no entry
    // for them.
    EXPECT_EQ(ops->sock_setsockopt(s, 0, 1, &value, 4), -osErrNoProtocolOption) << "no protocol option entry";
    struct linger l = {1, 9};
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    l = {};
    length = sizeof l;
    EXPECT_EQ(ops->sock_getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &length), 0);
    // As with the other flags, the on-off field comes back as the option's bit and not as 1, while
    // the time returns unchanged.
    EXPECT_EQ(l.l_onoff, SO_LINGER);
    EXPECT_EQ(l.l_linger, 9);
    socketOf(s)->so_error = osErrConnectionRefused;
    // Read twice because the pending error is not cleared by the first read, so both return the
    // same value.
    for (int i = 0; i < 2; ++i) {
        length = 4;
        EXPECT_EQ(ops->sock_getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &length), 0);
        EXPECT_EQ(value, osErrConnectionRefused) << "read " << i;
    }
    struct accept_filter_arg filter = {"httpready", ""};
    // A filter can only be set on a listening socket. On the listener below the request gets
    // further and fails because no filter of that name is known.
    EXPECT_EQ(ops->sock_setsockopt(s, SOL_SOCKET, SO_ACCEPTFILTER, &filter, sizeof filter), -osErrInvalid);
    int listener = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(ops->sock_listen(listener, 1), 0);
    EXPECT_EQ(ops->sock_setsockopt(listener, SOL_SOCKET, SO_ACCEPTFILTER, &filter, sizeof filter),
              -osErrNoEntry);
    length = sizeof filter;
    // Without a filter the call still succeeds, returning a full-size record with an empty name.
    EXPECT_EQ(ops->sock_getsockopt(listener, SOL_SOCKET, SO_ACCEPTFILTER, &filter, &length), 0);
    EXPECT_EQ(length, 256);
    EXPECT_EQ(filter.af_name[0], 0);
    // Called directly and not through the call table, so the error number comes back positive.
    EXPECT_EQ(join_socket_group(socketOf(s), 3), osErrSocketGroupJoin);
}

TEST_F(SocketCalls, IoctlsOfTheSocketAndMissingRoutingTable) {
    int s = udpSocket(50);
    int value = 0;
    // The same request clears the non-blocking state for 0 and sets it for any other value tried
    // here.
    EXPECT_EQ(ops->sock_ioctl(s, 0x8004667E, &value), 0);
    EXPECT_FALSE(socketOf(s)->so_state & SS_NBIO);
    value = 1;
    EXPECT_EQ(ops->sock_ioctl(s, 0x8004667E, &value), 0);
    EXPECT_TRUE(socketOf(s)->so_state & SS_NBIO);
    // Sent to the socket's own port, so one socket is enough to have data waiting.
    sendTo(s, 50, "abc", 3);
    EXPECT_EQ(ops->sock_ioctl(s, 0x4004667F, &value), 0);
    // The sender's address is stored with the datagram, so 16 bytes are counted on top of the 3 of
    // "abc".
    EXPECT_EQ(value, 16 + 3) << "the receive buffer's byte count";
    for (u_long owner : {0x8004667Cul, 0x80047308ul, 0x4004667Bul, 0x40047309ul})
        EXPECT_EQ(ops->sock_ioctl(s, owner, &value), -1);
    char request[32] = "lo0";
    // Bits 8 to 15 of a request hold its group letter: 0x69 is 'i' and 0x72 is 'r', and both
    // groups are handed to the RoutingTable driver. The size field 0x20 matches the 32-byte
    // buffer.
    EXPECT_EQ(ops->sock_ioctl(s, 0xC0206911, request), -osErrServiceMissing) << "no RoutingTable: 'i'";
    EXPECT_EQ(ops->sock_ioctl(s, 0x8008720A, request), -osErrServiceMissing) << "no RoutingTable: 'r'";
    EXPECT_EQ(ops->sock_ioctl(s, 0x80046601, request), -osErrNotSupported) << "the protocol's control";
    EXPECT_EQ(get_rt_tables(), nullptr);
}

TEST_F(SocketCalls, ALingeringCloseNeverWaits) {
    int client, server;
    streamPair(90, &client, &server);
    struct linger l = {1, 5};
    ASSERT_EQ(ops->sock_setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    int blocking = 0;
    // Makes the client blocking, because only a blocking socket would wait for its data in a
    // lingering close.
    ASSERT_EQ(ops->sock_ioctl(client, 0x8004667E, &blocking), 0);
    // Cleared so that the comparison below sees only what the close prints, which is a single
    // sleep warning.
    kernel.printed.clear();
    EXPECT_EQ(ops->sock_close(client), 0) << "it did close";
    EXPECT_EQ(kernel.printed, "BSDENV: Warning tsleep called\n");
    EXPECT_EQ(ops->sock_close(server), 0);
}

TEST_F(SocketCalls, TheExportedSocketRecord) {
    int s = udpSocket(91);
    sendTo(s, 91, "abc", 3);
    struct xsocket x = {};
    // Fills a flat copy of the socket's state, with the socket's address as its identity.
    sotoxsocket(socketOf(s), &x);
    EXPECT_EQ(x.xso_len, sizeof x);
    EXPECT_EQ(x.xso_so, socketOf(s));
    EXPECT_EQ(x.so_type, SOCK_DGRAM);
    EXPECT_EQ(x.xso_protocol, 17);
    EXPECT_EQ(x.xso_family, AF_INET);
    // 16 bytes of sender address plus the 3 bytes of data.
    EXPECT_EQ(x.so_rcv.sb_cc, 19u);
    EXPECT_EQ(x.so_snd.sb_hiwat, 9216u);
    EXPECT_EQ(x.so_pgid, 0);
}

// Event protocol.
struct Owner {
    // Holds one entry per callback, such as "1:read", in the order of delivery.
    std::vector<std::string> calls;
    SocketOpTable* ops;
    // Makes the read callback receive one datagram, which is what entitles the socket to a repeat.
    bool consume = true;
    bool closeOnRead = false;
    // The descriptor opened inside the callback; -1 as long as none was.
    int reopened = -1;
};

// The callback given to sock_eventNotify, with the Owner as its argument. It logs each event, but
// only a read event (1) goes on to act on the socket, and closing takes precedence over consuming.
void record(int s, void* argument, int event) {
    auto* owner = static_cast<Owner*>(argument);
    owner->calls.push_back(std::to_string(s) + (event == 1 ? ":read" : ":write"));
    if (event != 1)
        return;
    if (owner->closeOnRead) {
        owner->ops->sock_close(s);
        // Opens a socket while the delivery for the old one is still running, so that the freed
        // slot is taken again before the event code looks at it.
        owner->reopened = owner->ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
        return;
    }
    if (owner->consume) {
        char buffer[64];
        owner->ops->sock_recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr);
    }
}

TEST_F(SocketCalls, TwoDatagramsOneSignalAndARepeatOnlyWhenConsumed) {
    Owner owner{{}, ops};
    // The sender gets descriptor 0 and the receiver 1, which is why the log reads "1:read".
    int sender = udpSocket(60), s = udpSocket(61);
    ASSERT_EQ(ops->sock_eventNotify(s, sockEventRead, record, &owner, 1), 0);
    EXPECT_EQ(runSignals(), 0) << "nothing readable yet";
    // Both datagrams arrive before any signal runs, so the second finds a wake-up already posted
    // and adds none.
    sendTo(sender, 61, "one", 3);
    sendTo(sender, 61, "two", 3);
    EXPECT_EQ(signals().size(), 1u);
    EXPECT_EQ(runSignals(), 2) << "the callback consumed and data remained: one more";
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"1:read", "1:read"}));

    owner.calls.clear();
    // From here the callback leaves its datagram queued. Readable data alone must not cause a
    // repeat, or a callback that does not read would be called without end.
    owner.consume = false;
    sendTo(sender, 61, "three", 5);
    runSignals();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"1:read"})) << "no repeat without a receive";
    sendTo(sender, 61, "four", 4);
    runSignals();
    EXPECT_EQ(owner.calls.size(), 2u) << "the next wake-up calls again";
}

TEST_F(SocketCalls, SocketsWithoutCallbacksPostNothing) {
    int sender = udpSocket(62);
    udpSocket(63);
    // The datagram is queued all the same, but with no callback there is nobody to signal.
    sendTo(sender, 63, "x", 1);
    EXPECT_TRUE(signals().empty());
}

TEST_F(SocketCalls, WriteSpaceIsAnnouncedOncePerArming) {
    Owner owner{{}, ops};
    int s = udpSocket(64);
    udpSocket(65);
    ASSERT_EQ(ops->sock_eventNotify(s, sockEventWrite, record, &owner, 1), 0);
    // A datagram socket has space from the start, so registering is enough for a first
    // announcement.
    runSignals();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"0:write"}));
    // Clears the mark of a posted wake-up by hand, so that only the missing write arming can hold
    // the callback back.
    socketOf(s)->so_wakeposted = 0;
    sowakeup(socketOf(s), &socketOf(s)->so_snd);
    runSignals();
    EXPECT_EQ(owner.calls.size(), 1u) << "not again until a send re-arms it";
    sendTo(s, 65, "x", 1);
    sowakeup(socketOf(s), &socketOf(s)->so_snd);
    runSignals();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"0:write", "0:write"}));
    // Asked about events 3, the poll reports writing alone, because nothing was ever sent to this
    // socket.
    EXPECT_EQ(ops->sock_poll(s, 3), sockEventWrite);
}

TEST_F(SocketCalls, AConnectInProgressIsAnnouncedByTheWriteCallback) {
    Owner owner{{}, ops};
    int listener = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr a = testdomain_address(66);
    ASSERT_EQ(ops->sock_bind(listener, &a, sizeof a), 0);
    ASSERT_EQ(ops->sock_listen(listener, 3), 0);
    ASSERT_EQ(ops->sock_eventNotify(listener, sockEventRead, record, &owner, 1), 0);
    int client = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(ops->sock_eventNotify(client, sockEventWrite, record, &owner, 1), 0);
    EXPECT_EQ(runSignals(), 0) << "not writable while unconnected";
    EXPECT_EQ(ops->sock_connect(client, &a, sizeof a), -osErrInProgress);
    // Finishing the connection wakes both ends: the listener (0) has a connection to accept, and
    // the client (1) can now write.
    testdomain_complete_connections();
    runSignals();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"0:read", "1:write"}));
}

TEST_F(SocketCalls, TwoHundredSocketsWokenInOnePassTakeOneSignal) {
    Owner owner{{}, ops};
    int sender = udpSocket(1);
    std::vector<int> sockets;
    // Ports 2 to 201 go to the receivers; the sender has port 1.
    for (int i = 0; i < 200; ++i) {
        int s = udpSocket(2 + i);
        ASSERT_EQ(ops->sock_eventNotify(s, sockEventRead, record, &owner, 1), 0);
        sockets.push_back(s);
    }
    // Registering for reads on empty sockets posts nothing, so the signal counted below comes from
    // the sends alone.
    ASSERT_TRUE(signals().empty());
    for (int port = 2; port < 202; ++port)
        sendTo(sender, port, "x", 1);
    EXPECT_EQ(signals().size(), 1u) << "one drain signal for the whole pass";
    runSignals();
    // The callbacks consume their only datagram, so no data remains and no second round follows.
    EXPECT_EQ(owner.calls.size(), 200u) << "each read callback once";
}

TEST_F(SocketCalls, AReadCallbackThatClosesItsSocketEndsItsDelivery) {
    Owner owner{{}, ops};
    owner.closeOnRead = true;
    int sender = udpSocket(70), s = udpSocket(71);
    ASSERT_EQ(ops->sock_eventNotify(s, sockEventRead | sockEventWrite, record, &owner, 1), 0);
    // Runs the first write announcement, which registering for write events brings about, and the
    // log is cleared after it.
    runSignals();
    owner.calls.clear();
    // Arms the write event again by hand. Both events are then due in the same delivery, and
    // without this the missing write callback would prove nothing.
    socktab[s].events |= sockInterestWrite;
    sendTo(sender, 71, "x", 1);
    runSignals();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"1:read"})) << "no write callback after the close";
    EXPECT_EQ(owner.reopened, s) << "the slot was reused at once";
    // Neither the closed socket nor the new one in its slot may leave a signal behind.
    EXPECT_TRUE(signals().empty());
    owner.calls.clear();
    sendTo(sender, 71, "y", 1);
    runSignals();
    EXPECT_TRUE(owner.calls.empty()) << "the new socket has no callbacks";
}

TEST_F(SocketCalls, AClosedSocketIsNeverWoken) {
    Owner owner{{}, ops};
    int sender = udpSocket(72), s = udpSocket(73);
    ASSERT_EQ(ops->sock_eventNotify(s, sockEventRead, record, &owner, 1), 0);
    // Has the wake-up posted while the socket is still open; the close comes between the posting
    // and the delivery.
    sendTo(sender, 73, "x", 1);
    ASSERT_EQ(ops->sock_close(s), 0);
    runSignals();
    EXPECT_TRUE(owner.calls.empty());
}

}  // namespace
