// The socket drivers on the hosted PROM kernel: "SockDomainReg"/"BsdSock"
// (its object linked twice), "sockDrv", the test domain and a stand-in
// "RoutingTable" for the interface requests; clients use the driver socket
// client over "sockDrv" and the BsdSock table.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "net/bsddrv/tests/HostedStack.h"
#define BSDENV_CALLOUT_OWNER
#define BSDENV_MBUF_OWNER
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "net/bsddrv/tests/ClientRoutes.h"
#include "net/bsddrv/tests/testdomain/TestDomainControl.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/driverapi/SockOps.h"

// Runs the socket drivers on one hosted kernel that HostedStack::start brings up for the whole
// suite. The tests reach the sockets by two routes: the KoralDriverSocket calls, and the operation
// table that opening "BsdSock" hands out. All tests share that running stack, its descriptors, its
// buffer pool and the text captured during bring-up, so each closes the sockets it opens.
// Connections and callbacks move only when a test completes them through "testDomain" or steps the
// virtual clock.
int configIPRuns;
void configIP(void*) { ++configIPRuns; }

namespace {

SocketOpTable* firstTable;

// Handed to HostedStack::start as a hook. It does nothing while "BsdSock" cannot be looked up, and
// the null check on firstTable keeps a later call from replacing the table already captured.
void captureFirstTable(PromKernelPublish*) {
    KoralDriver* d = Koral_driverLookup("BsdSock");
    if (d && firstTable == nullptr)
        d->open(1, &firstTable, nullptr, nullptr);
}

using namespace clientroutes;

class SocketStack : public testing::Test {
protected:
    static void SetUpTestSuite() {
        HostedStack::start(captureFirstTable);
        driverSocketResetForTest();
    }
    // Looks the driver up again on each call, so the answer is the table of whichever "BsdSock"
    // the lookup finds now; firstTable keeps the one found during publishing.
    static SocketOpTable* table() {
        SocketOpTable* t = nullptr;
        Koral_driverLookup("BsdSock")->open(1, &t, nullptr, nullptr);
        return t;
    }
    // A stream connect stays in progress until this control call, so the test chooses the moment
    // at which the connection is established.
    static void completeConnections() { Koral_driverLookup("testDomain")->control(0, testDomainComplete, nullptr); }
};

TEST_F(SocketStack, BringUpPublishesOverridesAndStartsBootp) {
    const std::string& out = HostedStack::published;
    EXPECT_NE(out.find("Driver SockDomainReg published\n"), std::string::npos);
    EXPECT_NE(out.find("Driver sockDrv published\n"), std::string::npos);
    size_t first = out.find("Driver BsdSock published\n");
    ASSERT_NE(first, std::string::npos);
    // The search restarts one character after the first hit, so it cannot find the same line
    // again; a second hit proves a second publication.
    EXPECT_NE(out.find("Driver BsdSock published\n", first + 1), std::string::npos) << "the object twice";
    const std::string& start = HostedStack::startOutput;
    EXPECT_NE(start.find("overriding old sock ops\n"), std::string::npos);
    EXPECT_NE(start.find("Waring: compatSocket, failed to waste socket zero, got -15\n"), std::string::npos);
    EXPECT_NE(start.find("BSDENV: getenv_int kern.ipc.maxsockets\n"), std::string::npos);
    EXPECT_EQ(start.find("no SockDomainReg"), std::string::npos);
    // Nothing resets this counter, so 1 means a single call since the process started.
    EXPECT_EQ(configIPRuns, 1) << "level 4 posts the BOOTP start";
}

// The two tables are different objects whose sock_socket entries agree. Opening through the old
// table and closing through the new one succeeds only if both calls work on the same descriptors.
TEST_F(SocketStack, AClientBoundToTheFirstObjectReachesTheNewCode) {
    SocketOpTable* now = table();
    ASSERT_NE(firstTable, nullptr);
    ASSERT_NE(firstTable, now);
    EXPECT_EQ(firstTable->sock_socket, now->sock_socket);
    int s = firstTable->sock_socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(now->sock_close(s), 0) << "the descriptor lives in the new object's table";
}

TEST_F(SocketStack, DatagramsThroughTheDriverSocketClient) {
    int a = KoralDriverSocket_socket(2, 2, 0);
    int b = KoralDriverSocket_socket(2, 2, 0);
    ASSERT_GE(a, 0);
    // Expects neighbouring descriptors, which holds only if the slot after a is free; a socket
    // left open by another test could break this.
    ASSERT_EQ(b, a + 1);
    KoralSockAddr to = address("0.0.0.0", 41), from = address("0.0.0.0", 40);
    ASSERT_EQ(KoralDriverSocket_bind(a, &from, sizeof from), 0);
    ASSERT_EQ(KoralDriverSocket_bind(b, &to, sizeof to), 0);
    EXPECT_EQ(KoralDriverSocket_sendto(a, "ping", 4, 0, &to, sizeof to), 4);
    char buffer[16];
    KoralSockAddr sender = {};
    int length = sizeof sender;
    EXPECT_EQ(KoralDriverSocket_recvfrom(b, buffer, sizeof buffer, 0, &sender, &length), 4);
    EXPECT_EQ(ntohs(sender.port), 40);
    // The first receive consumed the only datagram, so the empty queue answers with a negative
    // error at once instead of waiting.
    EXPECT_EQ(KoralDriverSocket_recv(b, buffer, sizeof buffer, 0), -osErrWouldBlock);
    EXPECT_EQ(KoralDriverSocket_connect(a, &to, sizeof to), 0);
    EXPECT_EQ(KoralDriverSocket_connect(a, &to, sizeof to), 0) << "already connected reads as success";
    EXPECT_EQ(KoralDriverSocket_send(a, "pong", 4, 0), 4);
    EXPECT_EQ(KoralDriverSocket_recv(b, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(KoralDriverSocket_shutdown(a, 1), -1);
    KoralSockAddr name = {};
    EXPECT_EQ(KoralDriverSocket_getsockname(a, &name, &length), 0);
    EXPECT_EQ(ntohs(name.port), 40);

    // The same value in two widths: passed as 4 bytes, option 33 is refused with a bad address,
    // while as 1 byte it gets far enough for the protocol option error.
    int ttl4 = 4;
    unsigned char ttl1 = 4;
    EXPECT_EQ(KoralDriverSocket_setsockopt(a, 0, 33, &ttl4, 4), -osErrBadAddress);
    EXPECT_EQ(KoralDriverSocket_setsockopt(a, 0, 33, &ttl1, 1), -osErrNoProtocolOption) << "reaches the protocol";
    int size = 20000;
    EXPECT_EQ(KoralDriverSocket_setsockopt(a, 0, 4097, &size, 4), 0);
    // Cleared so that the 20000 checked below can come only from getsockopt.
    size = 0;
    length = 4;
    EXPECT_EQ(KoralDriverSocket_getsockopt(a, 0, 4097, &size, &length), 0);
    EXPECT_EQ(size, 20000);
    int on = 1;
    // The length is checked as well as the option: 2 bytes fail for option 4, and a full 4-byte
    // int is accepted.
    EXPECT_EQ(KoralDriverSocket_setsockopt(a, 0, 4, &on, 2), -1);
    EXPECT_EQ(KoralDriverSocket_setsockopt(a, 0, 4, &on, 4), 0);
    EXPECT_EQ(KoralDriverSocket_setsockopt(a, 0, 99, &on, 4), -1);
    length = 2;
    EXPECT_EQ(KoralDriverSocket_getsockopt(a, 0, 32, &size, &length), -1);
    EXPECT_EQ(KoralDriverSocket_close(a), 0);
    EXPECT_EQ(KoralDriverSocket_close(b), 0);
    EXPECT_EQ(KoralDriverSocket_close(a), -osErrBadDescriptor);
}

TEST_F(SocketStack, ASendWithoutBuffersAnswersWouldBlock) {
    int a = KoralDriverSocket_socket(2, 2, 0);
    KoralSockAddr to = address("0.0.0.0", 43);
    struct mb_data* pool = reinterpret_cast<BsdEnvDriver*>(Koral_driverLookup("bsdEnv"))->mb_data;
    std::vector<mbuf*> taken;
    // M_DONTWAIT makes m_get answer null once the pool is empty, which ends the loop with each
    // remaining mbuf held in taken.
    while (mbuf* m = pool->m_get(M_DONTWAIT, MT_DATA))
        taken.push_back(m);
    EXPECT_EQ(KoralDriverSocket_sendto(a, "x", 1, 0, &to, sizeof to), -osErrWouldBlock);
    // The pool belongs to the running stack, so the mbufs must go back or the later tests could
    // not send either.
    for (mbuf* m : taken)
        pool->m_free(m);
    EXPECT_EQ(KoralDriverSocket_close(a), 0);
}

int events;
// Collects bits over all calls, with a second copy four bits higher: event 1 adds 0x11 and event 2
// adds 0x22. The order and number of calls are lost, so the tests check single bits.
void onEvent(int, void*, int event) { events |= event << 4 | event; }

TEST_F(SocketStack, StreamsAndCallbacksThroughTheClient) {
    int listener = KoralDriverSocket_socket(2, 1, 0);
    KoralSockAddr at = address("0.0.0.0", 44);
    ASSERT_EQ(KoralDriverSocket_bind(listener, &at, sizeof at), 0);
    ASSERT_EQ(KoralDriverSocket_listen(listener, 2), 0);
    KoralSockAddr peer = {};
    int length = sizeof peer;
    EXPECT_EQ(KoralDriverSocket_accept(listener, &peer, &length), -osErrWouldBlock);
    int client = KoralDriverSocket_socket(2, 1, 0);
    // Cleared before the callback is registered, so the bits seen later belong to this client
    // socket.
    events = 0;
    ASSERT_EQ(KoralDriverSocket_eventNotify(client, 0xFF, onEvent, nullptr), 0);
    EXPECT_EQ(KoralDriverSocket_connect(client, &at, sizeof at), -osErrInProgress);
    completeConnections();
    // The callback's effect is checked only after the clock has moved; the same step follows the
    // send below.
    HostedBoard::stepMilliseconds(1);
    EXPECT_EQ(events & sockEventWrite, sockEventWrite) << "the write callback announces the connection";
    int server = KoralDriverSocket_accept(listener, &peer, &length);
    ASSERT_GE(server, 0);
    EXPECT_NE(peer.port, 0);
    // Both low event bits are asked for, but only write comes back because the server has sent
    // nothing yet.
    EXPECT_EQ(KoralDriverSocket_poll(client, 3), sockEventWrite);
    // Six bytes are the five characters of the text and its closing zero.
    EXPECT_EQ(KoralDriverSocket_send(server, "data!", 6, 0), 6);
    HostedBoard::stepMilliseconds(1);
    EXPECT_TRUE(events & sockEventRead);
    char buffer[8];
    EXPECT_EQ(KoralDriverSocket_recv(client, buffer, sizeof buffer, 0), 6);
    EXPECT_EQ(KoralDriverSocket_close(server), 0);
    // With the data already read, a closed peer gives 0, unlike the would-block error of an open
    // socket with nothing queued.
    EXPECT_EQ(KoralDriverSocket_recv(client, buffer, sizeof buffer, 0), 0) << "the peer's FIN";
    EXPECT_EQ(KoralDriverSocket_close(client), 0);
    EXPECT_EQ(KoralDriverSocket_close(listener), 0);
}

TEST_F(SocketStack, InterfaceListNamesAndFlags) {
    int s = KoralDriverSocket_socket(2, 2, 0);
    ClientIfreq list[4] = {};
    // The answer is a byte count at 32 bytes a record, so the 96 below means three interfaces
    // although the list has room for four.
    EXPECT_EQ(interfaceList(s, list, 1), 32) << "room for one: one record";
    EXPECT_STREQ(list[0].name, "eth0");
    EXPECT_EQ(list[0].address.family, 2);
    EXPECT_EQ(list[0].address.address, inet_addr("10.1.2.3"));
    EXPECT_EQ(interfaceList(s, list, 4), 96);
    EXPECT_STREQ(list[2].name, "lo") << "lo0 is listed as lo";
    EXPECT_EQ(list[2].address.address, inet_addr("127.0.0.1"));

    ClientIfreq flags = {"lo", {}};
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8913, &flags), 0) << "lo reaches lo0";
    uint16_t value;
    // The flags lie right after the 16-byte name, where the record declares an address, so they
    // are copied out as two raw bytes.
    memcpy(&value, reinterpret_cast<char*>(&flags) + 16, 2);
    EXPECT_EQ(value, 0x1 | 0x8 | 0x40 | 0x1000) << "BSD multicast 0x8000 becomes 0x1000";
    ClientIfreq unknown = {"xx0", {}};
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8913, &unknown), -osErrNoDevice);
    ClientIfreq addr = {"eth1", {}};
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8915, &addr), 0);
    EXPECT_EQ(addr.address.address, inet_addr("10.1.2.4"));
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8972, &addr), 0);
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x11227, &addr), -1);
    EXPECT_EQ(KoralDriverSocket_close(s), 0);

    KoralDriver* host = Koral_driverLookup("HostServer");
    ASSERT_NE(host, nullptr);
    // The call takes three int words: 2, the address of the text, and a slot for the answer. The
    // slot starts at -1 so that an answer of 0 differs from one that was not written. The text's
    // address must fit in an int.
    int local[3] = {2, int(reinterpret_cast<intptr_t>("127.0.0.1")), -1};
    EXPECT_EQ(host->control(0, 0, local), 0);
    EXPECT_EQ(local[2], 1);
    int remote[3] = {2, int(reinterpret_cast<intptr_t>("10.9.9.9")), -1};
    EXPECT_EQ(host->control(0, 0, remote), 0);
    EXPECT_EQ(remote[2], 0);
}

// Checks the refusals: open accepts neither a type of 2 nor a null destination, and control
// refuses command 1, each with -1.
TEST_F(SocketStack, TheDriversOwnEntries) {
    KoralDriver* compat = Koral_driverLookup("sockDrv");
    // Emptied first because the check below compares the whole console text, not a part of it.
    HostedPorts::consoleOutput().clear();
    EXPECT_EQ(compat->close(7), 0);
    EXPECT_EQ(HostedPorts::consoleOutput(), "Sockdrv: drvclose for handle 7\n\r");
    EXPECT_EQ(compat->control(0, 1, nullptr), -1);
    sock_ops ops{};
    EXPECT_EQ(compat->open(2, &ops, nullptr, nullptr), -1);
    EXPECT_EQ(compat->open(1, nullptr, nullptr, nullptr), -1);
    KoralDriver* bsdSock = Koral_driverLookup("BsdSock");
    EXPECT_EQ(bsdSock->open(1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(bsdSock->control(0, 1, nullptr), -1);
    KoralDriver* registry = Koral_driverLookup("SockDomainReg");
    EXPECT_EQ(registry->open(2, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(registry->control(0, 1, nullptr), -1);
    EXPECT_EQ(registry->close(0), 0);
}

}  // namespace
