// Owners that close sockets from inside the callbacks the stack calls
// directly: no freed sock is used afterwards (freed blocks are poisoned),
// no entry is released twice, and the destroy timer frees what a delivery
// still held.
#include "net/linux/tests/MinbootStackFixture.h"

namespace {

using Delivery = MinbootStack;

constexpr uint16_t port = 9000;
constexpr uint16_t portNet = uint16_t(port >> 8 | port << 8);

// A receive path like UDP's broadcast walk: queue on each matching sock,
// run its deferred input, then go on from it to the next match.
int deliverToAll(unsigned length) {
    int delivered = 0;
    sock* s = get_sock_mcast(udp_prot.sock_array[port & 255], portNet, 0, 0, 0);
    while (s) {
        sock_hold_delivery(s);
        if (doubles::queueDatagram(s, length) == 0)
            ++delivered;
        release_sock(s);
        sock* next = s->next;
        sock_end_delivery(s);
        s = get_sock_mcast(next, portNet, 0, 0, 0);
    }
    return delivered;
}

struct Closer {
    sock_ops* ops;
    int target = -1;  // the socket the callback closes
    int calls = 0;
};

void closeOnRead(int, void* data, int) {
    auto* c = static_cast<Closer*>(data);
    ++c->calls;
    c->ops->close(c->target);
}

class DeliveryFixture : public MinbootStack {
protected:
    int bound() {
        int s = ops.socket(2, 2, 0);
        int on = 1;
        ops.setsockopt(s, 1, 0x4, &on, sizeof on);
        sockaddr_in at = address(0, port);
        EXPECT_EQ(ops.bind(s, &at, sizeof at), 0);
        return s;
    }
};

TEST_F(DeliveryFixture, AReadCallbackThatClosesItsOwnSocket) {
    int a = bound(), b = bound();
    sock* first = udp_prot.sock_array[port & 255];
    int firstFd = first == sockOf(a) ? a : b;
    int secondFd = firstFd == a ? b : a;
    Closer c{&ops, firstFd};
    ops.eventNotify(firstFd, 1, closeOnRead, &c, 0);
    EXPECT_EQ(deliverToAll(20), 2) << "the walk went on to the second sock";
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(sox[firstFd].state, SS_FREE);
    EXPECT_FALSE(wasFreed(first)) << "held by the delivery";
    EXPECT_EQ(ops.poll(secondFd, 1), 1);
    stepTicks(1001);
    EXPECT_TRUE(wasFreed(first)) << "the destroy timer freed it";
    EXPECT_EQ(deliverToAll(20), 1);
}

TEST_F(DeliveryFixture, AReadCallbackThatClosesTheWalksNextSocket) {
    int a = bound(), b = bound();
    sock* first = udp_prot.sock_array[port & 255];
    sock* second = first->next;
    int firstFd = first == sockOf(a) ? a : b;
    int secondFd = firstFd == a ? b : a;
    Closer c{&ops, secondFd};
    ops.eventNotify(firstFd, 1, closeOnRead, &c, 0);
    EXPECT_EQ(deliverToAll(20), 1);
    EXPECT_TRUE(wasFreed(second)) << "not in a delivery: freed at once";
    EXPECT_FALSE(wasFreed(first));
    EXPECT_EQ(ops.poll(firstFd, 1), 1);
}

struct Twice {
    sock_ops* ops;
    int s;
    int stateCalls = 0;
    int closeResult = -1;
};

void closeAgainOnState(int s, void* data, int event) {
    auto* t = static_cast<Twice*>(data);
    EXPECT_EQ(event, 4);
    ++t->stateCalls;
    t->closeResult = t->ops->close(s);
}

TEST_F(DeliveryFixture, AStateCallbackThatClosesAgainReleasesOnce) {
    int s = bound();
    int other = bound();
    Twice t{&ops, s};
    ops.eventNotify(s, 4, closeAgainOnState, &t, 0);
    int inUse = sockets_in_use;
    sock* sk = sockOf(s);
    EXPECT_EQ(ops.close(s), 0);
    EXPECT_EQ(t.stateCalls, 1);
    EXPECT_EQ(t.closeResult, 0);
    EXPECT_EQ(sockets_in_use, inUse - 1);
    EXPECT_TRUE(wasFreed(sk));
    EXPECT_EQ(lastfree, &sox[s]);
    EXPECT_EQ(lastfree->next, nullptr) << "appended once";
    // The queue still hands out every entry once.
    int fresh = ops.socket(2, 2, 0);
    EXPECT_NE(fresh, other);
    EXPECT_EQ(deliverToAll(10), 1);
}

TEST_F(DeliveryFixture, ReadAndStateCallbacksBothClosingDuringADelivery) {
    int a = bound(), b = bound();
    int firstFd = udp_prot.sock_array[port & 255] == sockOf(a) ? a : b;
    Closer c{&ops, firstFd};
    Twice t{&ops, firstFd};
    ops.eventNotify(firstFd, 1, closeOnRead, &c, 0);
    ops.eventNotify(firstFd, 4, closeAgainOnState, &t, 0);
    int inUse = sockets_in_use;
    EXPECT_EQ(deliverToAll(20), 2);
    EXPECT_EQ(t.stateCalls, 1);
    EXPECT_EQ(sockets_in_use, inUse - 1);
    stepTicks(1001);
    EXPECT_EQ(deliverToAll(20), 1);
}

}  // namespace
