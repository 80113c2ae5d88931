// "sockDrv" and "sockReg": the socket table, the error numbers of the
// socket calls, family registration and the driver entries.
#include "net/linux/tests/MinbootStackFixture.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

using SockDrv = MinbootStack;

TEST_F(SockDrv, HandsOut511NumbersAndKeepsTheLastFreeEntry) {
    // The free entries form a queue that never gives up its last one, so firstfree and lastfree
    // stay valid. Numbers 0 to 510 go out and 511 is held back.
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ(ops.socket(2, 2, 0), i);
    EXPECT_EQ(sockets_in_use, 511);
    clearConsole();
    EXPECT_EQ(ops.socket(2, 2, 0), -29);
    EXPECT_EQ(console(), "NET: sock_socket: no more sockets\n");
    EXPECT_EQ(ops.close(5), 0);
    // Closing 5 puts it behind 511, so 511 may now go out and 5 becomes the entry held back. That
    // is why the next call fails again.
    EXPECT_EQ(ops.socket(2, 2, 0), 511);
    EXPECT_EQ(ops.socket(2, 2, 0), -29);
    // Freed numbers come back in the order they were freed.
    ops.close(7);
    ops.close(3);
    // The queue is now 5, 7, 3. The two calls take 5 and 7, and 3 stays as the last entry.
    EXPECT_EQ(ops.socket(2, 2, 0), 5);
    EXPECT_EQ(ops.socket(2, 2, 0), 7);
}

TEST_F(SockDrv, CallErrorNumbers) {
    int s = ops.socket(2, 2, 0);
    ASSERT_EQ(s, 0);
    char buffer[8];
    int length = sizeof buffer;
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    // The calls run in the order written while the table is built, and the loop below only
    // compares the results. Entry 300 is inside the table but free, and it gets the same answers
    // as a number outside it; close and poll answer 0 where the other calls give an error.
    const Case cases[] = {
        {"unknown type", ops.socket(2, 5, 0), -45},
        {"type 0", ops.socket(2, 0, 0), -45},
        {"negative protocol", ops.socket(2, 2, -1), -45},
        {"no family 7", ops.socket(7, 2, 0), -48},
        {"send negative length", ops.send(s, buffer, -1, 0), -41},
        {"sendto negative length", ops.sendto(s, buffer, -1, 0, nullptr, 0), -41},
        {"recv negative length", ops.recv(s, buffer, -1, 0), -41},
        {"recvfrom negative length", ops.recvfrom(s, buffer, -1, 0, nullptr, &length), -41},
        {"close out of range", ops.close(600), 0},
        {"bind out of range", ops.bind(600, buffer, 16), -36},
        {"accept without listen", ops.accept(s, nullptr, nullptr), -36},
        {"free entry", ops.bind(300, buffer, 16), -36},
        {"poll free entry", ops.poll(300, 7), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(SockDrv, RecvOfLengthZeroAnswersZeroOnAReadableSocket) {
    int s = ops.socket(2, 2, 0);
    ASSERT_EQ(doubles::queueDatagram(sockOf(s), 10), 0);
    char buffer[16];
    // A length of zero must not take the datagram: a receive that dequeued first would lose its 10
    // bytes.
    EXPECT_EQ(ops.recv(s, buffer, 0, 0), 0);
    EXPECT_EQ(ops.poll(s, 1), 1) << "the datagram stays queued";
    EXPECT_EQ(ops.recv(s, buffer, sizeof buffer, 0), 10);
}

TEST_F(SockDrv, NegativeAndTooLargeNumbersAreInvalidAndChangeNothing) {
    for (int i = 0; i < 3; ++i)
        ops.socket(2, 2, 0);
    // The ends of the free queue are kept because a close that accepted a bad number would link a
    // wrong entry in and move lastfree.
    socket* head = firstfree;
    socket* tail = lastfree;
    char buffer[16] = {};
    int length = sizeof buffer;
    // -29 is what a failed socket call returns, so it stands for a caller who passes that result
    // on unchecked. 512 is the first number past the table, whose last entry is 511.
    for (int s : {-1, -29, 512, 600}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(ops.close(s), 0);
        EXPECT_EQ(ops.poll(s, 7), 0);
        EXPECT_EQ(ops.bind(s, buffer, 16), -36);
        EXPECT_EQ(ops.connect(s, buffer, 16), -36);
        EXPECT_EQ(ops.listen(s, 1), -36);
        EXPECT_EQ(ops.accept(s, nullptr, nullptr), -36);
        EXPECT_EQ(ops.getsockopt(s, 1, 4, buffer, &length), -36);
        EXPECT_EQ(ops.setsockopt(s, 1, 4, buffer, 4), -36);
        EXPECT_EQ(ops.getsockname(s, buffer, &length), -36);
        EXPECT_EQ(ops.getpeername(s, buffer, &length), -36);
        EXPECT_EQ(ops.send(s, buffer, 1, 0), -36);
        EXPECT_EQ(ops.recv(s, buffer, 1, 0), -36);
        EXPECT_EQ(ops.sendto(s, buffer, 1, 0, buffer, 16), -36);
        EXPECT_EQ(ops.recvfrom(s, buffer, 1, 0, buffer, &length), -36);
        EXPECT_EQ(ops.shutdown(s, 0), -36);
        EXPECT_EQ(ops.ioctl(s, 0x8906, nullptr), -36);
        EXPECT_EQ(ops.eventNotify(s, 1, nullptr, nullptr, 0), -36);
    }
    EXPECT_EQ(sockets_in_use, 3);
    EXPECT_EQ(firstfree, head);
    EXPECT_EQ(lastfree, tail);
    // The next number is still 3, so none of the calls took or returned an entry.
    EXPECT_EQ(ops.socket(2, 2, 0), 3);
}

TEST_F(SockDrv, StateChecksOfConnectListenAndAccept) {
    int dgram = ops.socket(2, 2, 0);
    int stream = ops.socket(2, 1, 0);
    sockaddr_in to = address(0x0100000A, 7);
    // The states are written straight into the table, so the checks run without a real connection.
    sox[stream].state = SS_CONNECTED;
    EXPECT_EQ(ops.connect(stream, &to, sizeof to), -57);
    EXPECT_EQ(ops.listen(stream, 1), -57);
    EXPECT_EQ(ops.accept(stream, nullptr, nullptr), -57);
    sox[dgram].state = SS_CONNECTED;
    EXPECT_EQ(ops.connect(dgram, &to, sizeof to), 0) << "a datagram socket may connect again";
    // The exception for datagram sockets covers only SS_CONNECTED; a socket that is disconnecting
    // is refused whatever its type.
    sox[dgram].state = SS_DISCONNECTING;
    EXPECT_EQ(ops.connect(dgram, &to, sizeof to), -14);
    // The forced states are undone so that nothing after this meets a state that no call produced.
    sox[dgram].state = sox[stream].state = SS_UNCONNECTED;
}

TEST_F(SockDrv, AcceptReleasesTheNewEntryOnAFamilyError) {
    int s = ops.socket(2, 1, 0);
    EXPECT_EQ(ops.listen(s, 5), 0);
    EXPECT_TRUE(sox[s].flags & SO_ACCEPTCON);
    int inUse = sockets_in_use;
    // Accept takes a new entry before it asks the family, which has no connection to give. The
    // entry must then be released, or each failed accept would use up a number.
    EXPECT_EQ(ops.accept(s, nullptr, nullptr), -6);
    EXPECT_EQ(sockets_in_use, inUse);
    // The listener has s and the failed accept used s + 1, which is now at the far end of the
    // queue, so s + 2 is next.
    EXPECT_EQ(ops.socket(2, 2, 0), s + 2) << "the failed entry went back to the queue's tail";
}

TEST_F(SockDrv, FamilyRegistration) {
    KoralDriver* reg = Koral_driverLookup("sockReg");
    ASSERT_NE(reg, nullptr);
    proto_ops families[16] = {};
    for (int i = 1; i < 16; ++i) {
        families[i].family = 100 + i;
        // Open with mode 1 registers the table passed and returns its slot. AF_INET already holds
        // slot 0, so these fifteen fill slots 1 to 15.
        EXPECT_EQ(reg->open(1, &families[i], nullptr, nullptr), i);
        // Registration writes these callbacks into the caller's own table, which is how a family
        // reaches the socket layer.
        EXPECT_EQ(families[i].wake_async, sock_wake_async);
        EXPECT_EQ(families[i].sockRelease, sock_release);
    }
    families[0].family = 99;
    EXPECT_EQ(reg->open(1, &families[0], nullptr, nullptr), -8) << "a 17th family";
    // Mode 2 unregisters, and the pointer argument carries the family number itself, not an
    // address. Family 99 was refused just above, so it is not found.
    EXPECT_EQ(reg->open(2, reinterpret_cast<void*>(99), nullptr, nullptr), -2);
    EXPECT_EQ(reg->open(2, reinterpret_cast<void*>(105), nullptr, nullptr), 5);
    EXPECT_EQ(pops[5], nullptr);
    EXPECT_EQ(reg->open(1, &families[0], nullptr, nullptr), 5) << "the first empty slot";
    EXPECT_EQ(ops.socket(105, 2, 0), -48);

    // A second registration of a family takes a second slot; socket finds the lower.
    sock_unregister(99);
    // Unregistering 99 emptied slot 5, so the second AF_INET table lands there while the first
    // stays in slot 0.
    EXPECT_EQ(sock_register(AF_INET, &families[0]), 5);
    int s = ops.socket(2, 2, 0);
    EXPECT_EQ(sox[s].ops, &inet_proto_ops);
    // The slots refer to a local array and have to be emptied before the test returns. Family 105
    // is already gone, so its result is ignored with the others.
    for (int i = 1; i < 16; ++i)
        sock_unregister(100 + i);
    EXPECT_EQ(sock_unregister(AF_INET), 0) << "the lower slot goes first";
    EXPECT_EQ(sock_unregister(AF_INET), 5);
    EXPECT_EQ(sox[s].ops, &inet_proto_ops) << "open sockets keep their table";
}

TEST_F(SockDrv, DriverEntries) {
    KoralDriver* drv = Koral_driverLookup("sockDrv");
    KoralDriver* reg = Koral_driverLookup("sockReg");
    ASSERT_NE(drv, nullptr);
    ASSERT_NE(reg, nullptr);
    sock_ops table{};
    EXPECT_EQ(drv->open(0, &table, nullptr, nullptr), -1);
    EXPECT_EQ(drv->open(2, &table, nullptr, nullptr), -1);
    EXPECT_EQ(drv->open(1, nullptr, nullptr, nullptr), -1);
    // The refused opens must leave the caller's table untouched, so its zeroed entry is still
    // null.
    EXPECT_EQ(table.socket, nullptr);
    EXPECT_EQ(drv->open(1, &table, nullptr, nullptr), 1);
    EXPECT_EQ(table.socket, sock_socket);
    EXPECT_EQ(table.close, so_close);
    EXPECT_EQ(table.poll, sock_poll);
    EXPECT_EQ(reg->open(1, nullptr, nullptr, nullptr), -1);
    // Only modes 1 and 2 mean anything to sockReg, so the values on either side are refused even
    // with a valid table.
    EXPECT_EQ(reg->open(0, &inet_proto_ops, nullptr, nullptr), -1);
    EXPECT_EQ(reg->open(3, &inet_proto_ops, nullptr, nullptr), -1);
    EXPECT_EQ(drv->control(0, 0, nullptr), -1);
    EXPECT_EQ(reg->control(0, 0, nullptr), -1);
    EXPECT_EQ(reg->init, nullptr);
    EXPECT_EQ(reg->start, nullptr);
    EXPECT_EQ(drv->close(7), 0);
    EXPECT_EQ(reg->close(9), 0);
    EXPECT_EQ(console(), "Sockdrv: drvclose for handle 7\nSockdrv: regclose for handle 9\n");
}

TEST_F(SockDrv, PublishedAtBootInOrder) {
    EXPECT_NE(bootOutput.find("IP Protocols: IGMP, ICMP, UDP, TCP\n"), std::string::npos) << bootOutput;
    EXPECT_EQ(bootConfigIpPosts, 1) << "Inet start posts configIP";
    const std::vector<std::string> init = {"dev_init", "inet_init_protocol", "add IGMP", "add ICMP", "add UDP",
                                           "add TCP",  "arp_init",           "ip_init",  "tcp_init"};
    // The whole list is compared, so a step that is missing, added or moved fails the test.
    EXPECT_EQ(bootCalls, init);
    std::vector<std::string> names;
    // The list is walked from its head, so the names come out in the order the drivers are linked.
    for (KoralDriver* d = area.deviceDrivers; d; d = d->next)
        names.push_back(d->driverName);
    const std::vector<std::string> order = {"Console", "sockReg", "sockDrv", "Inet", "KernelExecutionSupport"};
    EXPECT_EQ(names, order);
}

}  // namespace

namespace {

struct ClientOwner {
    int calls = 0;
    int bytes = 0;
};
// Reads one datagram for each call and leaves the rest queued, so the total is complete only if
// the stack calls again while data remains. Errors and empty reads count as calls but add no
// bytes.
void clientRead(int s, void* data, int) {
    auto* o = static_cast<ClientOwner*>(data);
    ++o->calls;
    char buffer[32];
    int got = KoralDriverSocket_recv(s, buffer, sizeof buffer, 0);
    if (got > 0)
        o->bytes += got;
}

TEST_F(SockDrv, TheDriverSocketClientReachesTheStack) {
    // Drops any binding left from an earlier test, so that the first call below has to look up the
    // driver itself.
    driverSocketResetForTest();
    int s = KoralDriverSocket_socket(2, 2, 0);
    ASSERT_EQ(s, 0) << "bound late to the published sockDrv";
    sockaddr_in at = address(0, 4000);
    EXPECT_EQ(KoralDriverSocket_bind(s, &at, sizeof at), 0);
    doubles::queueDatagram(sockOf(s), 7);
    doubles::queueDatagram(sockOf(s), 9);
    // Bit 1 asks for data to read and bit 2 for space to write; both hold here, so the whole mask
    // comes back.
    EXPECT_EQ(KoralDriverSocket_poll(s, 3), 3);
    ClientOwner owner;
    // The datagrams arrived before the callback was set, so registering must announce them itself.
    // The first call reads 7 bytes, the recheck finds the second datagram, and the next call reads
    // 9.
    EXPECT_EQ(KoralDriverSocket_eventNotify(s, 1, clientRead, &owner), 0);
    EXPECT_EQ(owner.bytes, 16) << "both datagrams announced with recheck";
    EXPECT_EQ(owner.calls, 2);
    EXPECT_EQ(KoralDriverSocket_close(s), 0);
    EXPECT_EQ(KoralDriverSocket_poll(s, 3), 0);
    driverSocketResetForTest();
}

}  // namespace
