// The dds_socket library: unbound until the first dds_socket finds "BsdSock".
#include "net/bsddrv/tests/SocketFixture.h"

namespace {

using DdsSocket = SocketTest;

// Answers as the real "BsdSock" does: mode 1 hands out the live call table and returns 1.
int openBsdSock(unsigned mode, void* table, KoralDriver::OpenCallback, void*) {
    if (mode != 1 || table == nullptr)
        return -1;
    *static_cast<SocketOpTable**>(table) = &sock_ops;
    return 1;
}

TEST_F(DdsSocket, CallsBeforeTheFirstSocketAnswerMinusOneAndAMissingDriverMinus13) {
    dds_reset();
    struct sockaddr a = testdomain_address(80);
    EXPECT_EQ(dds_bind(0, &a, sizeof a), -1);
    EXPECT_EQ(dds_close(0), -1);
    EXPECT_EQ(dds_socket(AF_INET, SOCK_DGRAM, 0), -osErrServiceMissing);
    // This record is found by name but its open fails, which must look to the caller the same as
    // no driver at all.
    KoralDriver refusing{};
    refusing.driverName = "BsdSock";
    refusing.open = [](unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; };
    Koral_driverPublish(&refusing);
    EXPECT_EQ(dds_socket(AF_INET, SOCK_DGRAM, 0), -osErrServiceMissing);

    // The refusing record is still published, so the next dds_socket succeeds only if the lookup
    // finds this later one.
    KoralDriver bsdSock{};
    bsdSock.driverName = "BsdSock";
    bsdSock.open = openBsdSock;
    Koral_driverPublish(&bsdSock);
    int s = dds_socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(s, 0);
    EXPECT_EQ(dds_bind(s, &a, sizeof a), 0);
    // The socket sends to the address it is bound to, so the three bytes come back to it.
    EXPECT_EQ(dds_sendto(s, "abc", 3, 0, &a, sizeof a), 3);
    char buffer[8];
    EXPECT_EQ(dds_recv(s, buffer, sizeof buffer, 0), 3);
    EXPECT_EQ(dds_close(s), 0);
    dds_reset();
}

}  // namespace
