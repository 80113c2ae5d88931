// The protocol table: the start-up list, chains by number and copy bits.
#include "net/linux/include/layers.h"
#include "net/linux/include/protocol.h"
#include "net/linux/include/tcp.h"
#include "net/linux/tests/MinbootStackFixture.h"

namespace {

using Protocols = MinbootStack;

TEST_F(Protocols, InetInitAddsIgmpIcmpAndTcp) {
    // Read from the saved boot output, because the console has been cleared since.
    EXPECT_NE(bootOutput.find("IP Protocols: IGMP, ICMP, TCP\n"), std::string::npos) << bootOutput;
    inet_protocol* icmp = inet_get_protocol(1);
    ASSERT_NE(icmp, nullptr);
    EXPECT_EQ(icmp->handler, icmp_rcv);
    EXPECT_EQ(inet_get_protocol(2)->handler, igmp_rcv);
    EXPECT_EQ(inet_get_protocol(6)->handler, tcp_rcv);
    EXPECT_EQ(inet_get_protocol(6)->err_handler, tcp_err);
    EXPECT_EQ(inet_get_protocol(17), nullptr);
}

TEST_F(Protocols, CopyBitsFollowEntriesOfTheSameNumber) {
    inet_protocol a{}, b{}, c{}, other{};
    a.protocol = b.protocol = c.protocol = 77;
    // 77 and 109 both leave 13 when divided by 32. Sharing a chain must not make them count as the
    // same protocol, which is why other.copy stays 0.
    other.protocol = 77 + 32;  // the same chain
    inet_add_protocol(&a);
    inet_add_protocol(&other);
    EXPECT_EQ(other.copy, 0u);
    inet_add_protocol(&b);
    inet_add_protocol(&c);
    // The entry added last is found first. A copy bit of 1 means that a further entry of the same
    // number follows, so c and b have it and a, the oldest, does not.
    EXPECT_EQ(inet_get_protocol(77), &c);
    EXPECT_EQ(inet_get_protocol(77 + 32), &other);
    EXPECT_EQ(c.copy, 1u);
    EXPECT_EQ(b.copy, 1u);
    EXPECT_EQ(a.copy, 0u);
    // Removing the last entry has to clear the bit on the one before it, while c keeps its own
    // because b still follows.
    EXPECT_EQ(inet_del_protocol(&a), 0);
    EXPECT_EQ(b.copy, 0u) << "b is now the last of its number";
    EXPECT_EQ(c.copy, 1u);
    EXPECT_EQ(inet_del_protocol(&a), -1);
    EXPECT_EQ(inet_del_protocol(&c), 0);
    EXPECT_EQ(inet_get_protocol(77), &b);
    EXPECT_EQ(inet_del_protocol(&b), 0);
    // The entries are locals of this test, so all of them must be unlinked before it returns.
    EXPECT_EQ(inet_del_protocol(&other), 0);
    EXPECT_EQ(inet_get_protocol(77), nullptr);
}

}  // namespace
