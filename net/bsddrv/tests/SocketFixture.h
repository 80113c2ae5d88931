// The socket layer uncut on the test kernel with "bsdEnv" and the test
// domain: level 0 of "SockDomainReg" has run and the domain is registered.
// Signals wait in a queue until the test runs them, as in the PROM's ring.
#pragma once
#include <deque>
#include <utility>
#include "net/bsd/env/tests/EnvFixture.h"
#include "net/bsd/socket/socktab.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/vm_zone.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "net/bsddrv/tests/SocketLayerStart.h"
#include "net/bsddrv/tests/testdomain/TestDomain.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/sysctl.h"
#include "prom/driverapi/OsErrno.h"

class SocketTest : public EnvTest {
protected:
    void SetUp() override {
        EnvTest::SetUp();
        signals().clear();
        kernel.table.sendSupervisorSignal = queueSignal;
        socket_layer_start();
        net_add_domain(&testdomain);
        ops = &sock_ops;
    }

    static std::deque<std::pair<KoralSignalFunction, void*>>& signals() {
        static std::deque<std::pair<KoralSignalFunction, void*>> queued;
        return queued;
    }
    static int queueSignal(KoralSignalFunction function, void* argument) {
        signals().emplace_back(function, argument);
        return 0;
    }
    // Runs the queued signals (and those they post) in order; answers how many ran.
    static int runSignals() {
        int ran = 0;
        while (!signals().empty()) {
            auto [function, argument] = signals().front();
            signals().pop_front();
            function(argument);
            ++ran;
        }
        return ran;
    }

    int udpSocket(int port) {
        int s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
        if (s >= 0 && port) {
            struct sockaddr a = testdomain_address(port);
            EXPECT_EQ(ops->sock_bind(s, &a, sizeof a), 0);
        }
        return s;
    }
    int sendTo(int s, int port, const void* data, int length) {
        struct sockaddr a = testdomain_address(port);
        return ops->sock_sendto(s, data, length, 0, &a, sizeof a);
    }
    // A connected stream pair: client and the accepted server descriptor.
    void streamPair(int port, int* client, int* server) {
        int listener = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr a = testdomain_address(port);
        ASSERT_EQ(ops->sock_bind(listener, &a, sizeof a), 0);
        ASSERT_EQ(ops->sock_listen(listener, 5), 0);
        *client = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(ops->sock_connect(*client, &a, sizeof a), -osErrInProgress);
        testdomain_complete_connections();
        *server = ops->sock_accept(listener, nullptr, nullptr);
        ASSERT_GE(*server, 0);
        ops->sock_close(listener);
    }
    struct socket* socketOf(int s) { return socktab[s].so; }

    SocketOpTable* ops;
};

// The port a test-domain socket is bound to.
inline int portOfSocket(int s) {
    struct sockaddr name;
    int length = sizeof name;
    sock_ops.sock_getsockname(s, &name, &length);
    return static_cast<u_char>(name.sa_data[1]) | static_cast<u_char>(name.sa_data[0]) << 8;
}
