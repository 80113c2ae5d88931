// The joined Internet drivers with one Ethernet port, eth0 at 10.9.0.2/24,
// whose output records every packet (PacketRecorder.h), and the sockets a
// test opens, closed when it ends.
#pragma once
#include <vector>
#include "net/bsd/netinet/tests/InetFixture.h"
#include "net/bsd/netinet/tests/PacketRecorder.h"

namespace inettest {
class RecordingPortTest : public InetTest {
protected:
    void SetUp() override {
        InetTest::SetUp();
        port = attachEther(0, "\x02\x00\x00\x00\x00\x02");
        port->ifp.if_output = recordOutput;
        ASSERT_EQ(addAddress(&port->ifp, ip4(10, 9, 0, 2), ip4(255, 255, 255, 0)), 0);
        packets.clear();
    }
    void TearDown() override {
        for (int s : sockets)
            ops->sock_close(s);
        InetTest::TearDown();
    }
    // A socket of the Internet family, closed at the end.
    int openSocket(int type, int proto) {
        int s = ops->sock_socket(AF_INET, type, proto);
        EXPECT_GE(s, 0);
        sockets.push_back(s);
        return s;
    }

    iftest::FakePort* port = nullptr;
    std::vector<int> sockets;
};
}  // namespace inettest
