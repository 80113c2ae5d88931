/*
 * Checks that the socket calls find "sockDrv" only when first needed and keep the table it fills.
 * Two fake drivers are published in turn, one that refuses to open and one that supplies socket
 * and bind. The order matters: each step relies on the binding state left by the one before, and a
 * counter shows how often a driver was opened.
 */
#include "platform/koral/TestKernel.h"
#include "prom/driverapi/DriverSocket.h"
#include <gtest/gtest.h>

namespace {

int opens;
// Accepts only family 2 with type 2 and answers descriptor 5, which fakeBind then insists on.
int fakeSocket(int family, int type, int) { return family == 2 && type == 2 ? 5 : -14; }
int fakeBind(int s, const void*, int length) { return s == 5 && length == 16 ? 0 : -14; }

int sockDrvOpen(unsigned mode, void* table, KoralDriver::OpenCallback, void*) {
    ++opens;
    if (mode != 1)
        return -1;
    auto* ops = static_cast<sock_ops*>(table);
    ops->socket = fakeSocket;
    ops->bind = fakeBind;
    return 0;
}

int refusingOpen(unsigned, void*, KoralDriver::OpenCallback, void*) {
    ++opens;
    return -2;
}

TEST(DriverSocket, BindsLateToTheSocketDriver) {
    TestKernel kernel;
    // The binding outlives a single kernel, so it is cleared before the unbound state is tested.
    driverSocketResetForTest();
    opens = 0;
    KoralSockAddr address{};
    EXPECT_EQ(KoralDriverSocket_bind(0, &address, sizeof address), -1);  // before any socket
    // The negated osErrServiceMissing.
    EXPECT_EQ(KoralDriverSocket_socket(2, 2, 0), -13);                   // nothing published
    EXPECT_EQ(opens, 0);

    KoralDriver refusing{};
    refusing.driverName = "sockDrv";
    refusing.open = refusingOpen;
    Koral_driverPublish(&refusing);
    EXPECT_EQ(KoralDriverSocket_socket(2, 2, 0), -13);  // open refused: still unbound
    EXPECT_EQ(KoralDriverSocket_bind(5, &address, sizeof address), -1);

    KoralDriver sockDrv{};
    sockDrv.driverName = "sockDrv";
    sockDrv.open = sockDrvOpen;
    // Carries the same name, so it replaces the refusing record in the list and the next lookup
    // finds this one.
    Koral_driverPublish(&sockDrv);
    EXPECT_EQ(KoralDriverSocket_socket(2, 2, 0), 5);
    EXPECT_EQ(KoralDriverSocket_bind(5, &address, sizeof address), 0);
    EXPECT_EQ(KoralDriverSocket_socket(2, 2, 0), 5);
    // One refused open and one successful; the second socket call after that opened nothing.
    EXPECT_EQ(opens, 2);  // bound for good after the first success
}

}  // namespace
