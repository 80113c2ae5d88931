// The stack's timer list and the socket timer on the virtual clock.
#include <string>
#include <vector>
#include "net/linux/tests/MinbootStackFixture.h"
#include "platform/hosted/HostedBoard.h"

namespace {

using Timers = MinbootStack;

std::vector<std::pair<uint32_t, uint32_t>> ran;  // (data, tick)

void note(uint32_t data) { ran.push_back({data, *getTickVar()}); }

// Null links mark the timer as not queued, and the delay in ticks goes into expires, where
// add_timer expects it.
timer_list timerWith(uint32_t data, uint32_t delay) { return timer_list{nullptr, nullptr, delay, data, note}; }

class TimerFixture : public MinbootStack {
protected:
    void SetUp() override {
        MinbootStack::SetUp();
        // The record is global and would otherwise carry over from the test before.
        ran.clear();
    }
};

TEST_F(TimerFixture, DelaysAreCountedInFiftyMillisecondTicks) {
    timer_list now = timerWith(1, 0), second = timerWith(2, 20);
    uint32_t start = tick();
    add_timer(&now);
    add_timer(&second);
    stepTicks(1);
    // A delay of 0 does not run inside add_timer but on the next tick, start + 1.
    EXPECT_EQ(ran, (std::vector<std::pair<uint32_t, uint32_t>>{{1, start + 1}}));
    stepTicks(18);
    EXPECT_EQ(ran.size(), 1u);
    stepTicks(1);
    EXPECT_EQ(ran.back(), (std::pair<uint32_t, uint32_t>{2, start + 20}));
    // Cleared links are what lets a timer that has run be queued again: add_timer complains about
    // a non-zero list.
    EXPECT_EQ(second.next, nullptr);
    EXPECT_EQ(second.prev, nullptr);
}

TEST_F(TimerFixture, EqualExpiriesRunInReverseOrderOfQueueing) {
    // A new timer goes in front of those with the same expiry, so a, b, c run as 3, 2, 1. The late
    // one is queued first yet runs last, since the expiry decides before the order of queueing.
    timer_list a = timerWith(1, 5), b = timerWith(2, 5), c = timerWith(3, 5), late = timerWith(4, 6);
    for (timer_list* t : {&late, &a, &b, &c})
        add_timer(t);
    stepTicks(6);
    std::vector<uint32_t> order;
    for (auto& r : ran)
        order.push_back(r.first);
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 2, 1, 4}));
}

TEST_F(TimerFixture, AFullRingLeavesTheRestForTheNextTick) {
    std::vector<timer_list> timers;
    // The list links timers by address, so the vector must not reallocate; for the same reason all
    // 70 are built before the first is added.
    timers.reserve(70);
    for (uint32_t i = 0; i < 70; ++i)
        timers.push_back(timerWith(i, 0));
    for (timer_list& t : timers)
        add_timer(&t);
    stepTicks(1);
    EXPECT_EQ(ran.size(), 63u) << "the ring holds 63";
    stepTicks(1);
    EXPECT_EQ(ran.size(), 70u);
}

timer_list* inRing;
int deleted = -1;
// Steps the clock from inside a signal: the tick moves the expired timer into the ring, but the
// ring cannot be run until this signal returns. del_timer therefore meets the timer after its
// expiry and before its function.
void expireThenDelete(void*) {
    HostedBoard::stepMilliseconds(NET_TICK_MS);
    deleted = del_timer(inRing);
}

TEST_F(TimerFixture, DeletingATimerWaitingInTheRing) {
    timer_list t = timerWith(7, 0);
    add_timer(&t);
    inRing = &t;
    inSignal(expireThenDelete, nullptr);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(t.next, nullptr);
    stepTicks(2);
    EXPECT_TRUE(ran.empty()) << "its function never ran";
}

TEST_F(TimerFixture, MisuseIsReportedAndSurvived) {
    timer_list t = timerWith(1, 10);
    add_timer(&t);
    // Read after the first add, so the check shows that the refused second add left the queued
    // timer's expiry alone.
    uint32_t expires = t.expires;
    add_timer(&t);
    EXPECT_EQ(console().rfind("add_timer() called with non-zero list from 0x", 0), 0u) << console();
    EXPECT_EQ(t.expires, expires);

    clearConsole();
    timer_list stray = timerWith(2, 0);
    // A link that is set although the timer was never queued: del_timer must report it and leave
    // t, which it points to, in the list.
    stray.next = &t;
    EXPECT_EQ(del_timer(&stray), 0);
    EXPECT_EQ(console().rfind("del_timer() called from 0x", 0), 0u);
    EXPECT_NE(console().find("with timer not initialized\n"), std::string::npos);

    clearConsole();
    timer_list marked = timerWith(3, 0);
    // The mark claims that the timer waits in the ring, but prev does not bear that out, so
    // nothing is removed.
    marked.next = reinterpret_cast<timer_list*>(TIMER_RING_MARK);
    marked.prev = reinterpret_cast<timer_list*>(uintptr_t(5));
    EXPECT_EQ(del_timer(&marked), 0);
    EXPECT_NE(console().find("with false timequeue\n"), std::string::npos);

    clearConsole();
    timer_list idle = timerWith(4, 0);
    // With both links null there is nothing to delete: 0 is returned and nothing printed.
    EXPECT_EQ(del_timer(&idle), 0);
    EXPECT_EQ(console(), "");

    // The first ticks since t was queued with a delay of 10, so 10 - 3 = 7 are left, and del_timer
    // stores them in expires.
    stepTicks(3);
    EXPECT_EQ(del_timer(&t), 1);
    EXPECT_EQ(t.expires, 7u) << "the ticks that were left";
    stepTicks(10);
    EXPECT_TRUE(ran.empty());
}

TEST_F(TimerFixture, ABusySocksTimerRunsTenTicksLaterWithItsReason) {
    int s = ops.socket(2, 2, 0);
    sock* sk = sockOf(s);
    sk->inuse = 1;
    // Expires at tick 1 while the socket is in use, and is set again for 10 ticks with the same
    // reason. Releasing the socket does not hasten it: the probe comes at tick 1 + 9 + 1 = 11.
    reset_timer(sk, TIME_PROBE0, 1);
    stepTicks(1);
    EXPECT_TRUE(doubles::state().probes.empty());
    EXPECT_EQ(sk->timeout, TIME_PROBE0);
    sk->inuse = 0;
    stepTicks(9);
    EXPECT_TRUE(doubles::state().probes.empty());
    stepTicks(1);
    EXPECT_EQ(doubles::state().probes, std::vector<sock*>{sk});
    EXPECT_EQ(sk->inuse, 0) << "released";
}

TEST_F(TimerFixture, AnUnknownReasonIsReported) {
    int s = ops.socket(2, 2, 0);
    reset_timer(sockOf(s), 9, 0);
    stepTicks(1);
    EXPECT_EQ(console(), "net_timer: timer expired - reason 9 is unknown\n");
    clearConsole();
    // TIME_DONE on a live socket prints a message, which makes the tick of expiry visible on the
    // console.
    reset_timer(sockOf(s), TIME_DONE, -5);
    stepTicks(2);
    EXPECT_EQ(console(), "") << "a negative delay is 3 ticks";
    stepTicks(1);
    EXPECT_EQ(console(), "non dead socket in time_done\n");
}

TEST_F(TimerFixture, DestroyRetriesWhileBuffersStayCharged) {
    int s = ops.socket(2, 2, 0);
    sock* sk = sockOf(s);
    sk_buff* held = sock_wmalloc(sk, 100, 0, 0);
    // Ties the buffer to the socket, so that kfree_skb takes its charge off wmem_alloc later.
    held->sk = sk;
    held->free = FREE_AFTER;
    ops.close(s);
    EXPECT_FALSE(wasFreed(sk));
    EXPECT_EQ(sk->destroy, 1);
    EXPECT_EQ(sk->timeout, TIME_DESTROY);
    stepTicks(1000);
    EXPECT_FALSE(wasFreed(sk)) << "still charged";
    EXPECT_EQ(sk->timeout, TIME_DESTROY);
    EXPECT_NE(sk->timer.next, nullptr) << "retried in another 1000 ticks";
    // Freeing the last buffer does not destroy the socket by itself; that waits for the retry
    // already set, 1000 ticks after the previous one.
    kfree_skb(held, 0);
    EXPECT_EQ(sk->wmem_alloc, 0u);
    stepTicks(999);
    EXPECT_FALSE(wasFreed(sk));
    stepTicks(1);
    EXPECT_TRUE(wasFreed(sk));
}

TEST_F(TimerFixture, RetransmitWaitsForTheBuffersTimeAndCloseGoesToDestroy) {
    int s = ops.socket(2, 1, 0);
    sock* sk = sockOf(s);
    sk_buff* skb = alloc_skb();
    skb->when = tick();
    sk->send_head = skb;
    reset_timer(sk, TIME_WRITE, 0);
    // The timer expires after 1 tick, but the buffer is not due yet, so it is only set again: 1 +
    // 58 + 1 = 60 ticks after when comes the retransmission.
    stepTicks(1);
    EXPECT_TRUE(doubles::state().calls.empty());
    stepTicks(58);
    EXPECT_TRUE(doubles::state().calls.empty());
    stepTicks(1);
    EXPECT_EQ(doubles::state().calls, std::vector<std::string>{"retransmit"}) << "at when + rto";
    sk->send_head = nullptr;
    skb->free = FREE_AFTER;
    kfree_skb(skb, 0);

    doubles::state().calls.clear();
    sk->state = TCP_ESTABLISHED;
    // One short of the eighth, and when lies 100 ticks back, past the 60 waited above, so the
    // first expiry retransmits at once.
    sk->retransmits = 7;
    sk->send_head = alloc_skb();
    sk->send_head->when = tick() - 100;
    reset_timer(sk, TIME_WRITE, 0);
    stepTicks(1);
    EXPECT_EQ(doubles::state().calls, (std::vector<std::string>{"retransmit", "arp_destroy", "route_check"}))
        << "the eighth retransmission checks the next hop";
    kfree_skb(sk->send_head, 0);
    sk->send_head = nullptr;

    // Closing takes two stages: this expiry sets the state and both shutdown directions, then
    // leaves the timer armed for the destroy.
    reset_timer(sk, TIME_CLOSE, 0);
    stepTicks(1);
    EXPECT_EQ(sk->state, TCP_CLOSE);
    EXPECT_EQ(sk->shutdown, SHUTDOWN_MASK);
    EXPECT_EQ(sk->timeout, TIME_DESTROY);
}

}  // namespace
