// Readiness callbacks on the PROM's own signal ring.
#include <string>
#include <vector>
#include "net/linux/tests/MinbootStackFixture.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

using EventNotify = MinbootStack;

// Checks when a socket's readiness callbacks run, by arming them inside a signal and logging what
// happens. An Owner travels as callback data: arm registers onRead with it, and onRead logs each
// call, may read one datagram, and posts a marker to the same signal ring. A marker between two
// reads therefore proves that the second came a run later and not from a loop. marker gets no data
// and goes through the global owner, so a test must set that before arming.
struct Owner {
    sock_ops* ops;
    int s;
    int recheck = 1;
    bool readsOne = true;  // consume one datagram per call
    int disarmAfter = 0;   // disarm at this call (0: never)
    bool arming = false;
    int callsWhileArming = 0;
    std::vector<std::string> log{};
    int calls = 0;
};

Owner* owner;

void marker(void*) { owner->log.push_back("marker"); }

void onRead(int s, void* data, int event) {
    auto* o = static_cast<Owner*>(data);
    ++o->calls;
    if (o->arming)
        ++o->callsWhileArming;
    EXPECT_EQ(s, o->s);
    EXPECT_EQ(event, 1);
    char buffer[64];
    int got = o->readsOne ? o->ops->recv(s, buffer, sizeof buffer, 0) : 0;
    o->log.push_back("read " + std::to_string(got));
    Koral_driverSendSignal(marker, nullptr);
    // calls is already at least 1 here, so a disarmAfter of 0 does not match. Disarming happens
    // from inside the callback itself, which eventNotify has to allow.
    if (o->calls == o->disarmAfter)
        o->ops->eventNotify(s, 1, nullptr, nullptr, o->recheck);
}

void arm(void* info) {
    auto* o = static_cast<Owner*>(info);
    // The flag brackets the call, so onRead can tell whether eventNotify called it directly
    // instead of posting it to the ring.
    o->arming = true;
    o->ops->eventNotify(o->s, 1, onRead, o, o->recheck);
    o->arming = false;
}

TEST_F(EventNotify, ArmingOnAReadableSocketCallsBackAtTheNextRun) {
    Owner o{&ops, ops.socket(2, 2, 0)};
    owner = &o;
    o.recheck = 0;
    doubles::queueDatagram(sockOf(o.s), 5);
    inSignal(arm, &o);
    EXPECT_EQ(o.callsWhileArming, 0) << "not inside eventNotify";
    EXPECT_EQ(o.log, (std::vector<std::string>{"read 5", "marker"}));
}

TEST_F(EventNotify, RecheckAnnouncesEachQueuedDatagramOneRunApart) {
    Owner o{&ops, ops.socket(2, 2, 0)};
    owner = &o;
    for (int i = 0; i < 3; ++i)
        doubles::queueDatagram(sockOf(o.s), 10 + i);
    inSignal(arm, &o);
    // After each call the recheck finds more data and posts itself behind the marker, which gives
    // the strict alternation.
    EXPECT_EQ(o.log, (std::vector<std::string>{"read 10", "marker", "read 11", "marker", "read 12", "marker"}));
    EXPECT_EQ(sox[o.s].recheckPosted, 0) << "the chain stopped with the queue empty";
    // A later arrival is announced again, directly from the receive path.
    o.log.clear();
    doubles::queueDatagram(sockOf(o.s), 20);
    EXPECT_EQ(o.log, (std::vector<std::string>{"read 20", "marker"}));
}

TEST_F(EventNotify, ACallbackThatReadsNothingIsCalledEveryRunUntilItDisarms) {
    Owner o{&ops, ops.socket(2, 2, 0)};
    owner = &o;
    o.readsOne = false;
    o.disarmAfter = 4;
    doubles::queueDatagram(sockOf(o.s), 8);
    inSignal(arm, &o);
    EXPECT_EQ(o.calls, 4);
    // The one datagram is left unread, so each run finds the socket readable again. The fourth
    // call disarms, and no fifth follows.
    EXPECT_EQ(o.log, (std::vector<std::string>{"read 0", "marker", "read 0", "marker", "read 0", "marker",
                                               "read 0", "marker"}));
    EXPECT_EQ(ops.poll(o.s, 1), 1) << "still readable, but nobody listens";
}

TEST_F(EventNotify, WithoutRecheckOnlyArrivalsCall) {
    Owner o{&ops, ops.socket(2, 2, 0)};
    owner = &o;
    o.recheck = 0;
    o.readsOne = false;
    inSignal(arm, &o);
    EXPECT_EQ(o.calls, 0) << "nothing queued";
    doubles::queueDatagram(sockOf(o.s), 8);
    EXPECT_EQ(o.calls, 1);
    // Two more passes of the ring with data still queued bring no call. Without recheck just a new
    // arrival does.
    inSignal(marker, nullptr);
    inSignal(marker, nullptr);
    EXPECT_EQ(o.calls, 1);
    doubles::queueDatagram(sockOf(o.s), 9);
    EXPECT_EQ(o.calls, 2);
}

TEST_F(EventNotify, ANullCallbackDisarms) {
    Owner o{&ops, ops.socket(2, 2, 0)};
    owner = &o;
    inSignal(arm, &o);
    EXPECT_EQ(ops.eventNotify(o.s, 1, nullptr, nullptr, 1), 0);
    doubles::queueDatagram(sockOf(o.s), 8);
    EXPECT_EQ(o.calls, 0);
    EXPECT_EQ(sox[o.s].readNotifyFunc, nullptr);
}

struct Events {
    std::vector<std::pair<int, int>> seen;  // (socket, event)
};
void record(int s, void* data, int event) { static_cast<Events*>(data)->seen.push_back({s, event}); }

TEST_F(EventNotify, WriteAndStateEventsAndPoll) {
    int s = ops.socket(2, 2, 0);
    Events e;
    EXPECT_EQ(ops.poll(s, 7), 2) << "writable only";
    EXPECT_EQ(ops.eventNotify(s, 2 | 4, record, &e, 0), 0);
    // The state callback is armed too but stays silent, as no error is set yet.
    EXPECT_EQ(e.seen, (std::vector<std::pair<int, int>>{{s, 2}})) << "armed outside a signal: run at once";
    sockOf(s)->err = 61;
    EXPECT_EQ(ops.poll(s, 7), 7);
    e.seen.clear();
    sock_wake_async(&sox[s], 4);
    // Event 8 has no callback armed, so the log keeps the single entry for 4.
    sock_wake_async(&sox[s], 8);
    EXPECT_EQ(e.seen, (std::vector<std::pair<int, int>>{{s, 4}}));
    EXPECT_EQ(sock_wake_async(nullptr, 1), -1);
    // Closing fires the state callback once and disarms everything.
    e.seen.clear();
    ops.close(s);
    EXPECT_EQ(e.seen, (std::vector<std::pair<int, int>>{{s, 4}}));
    EXPECT_EQ(sox[s].writeNotifyFunc, nullptr);
    EXPECT_EQ(sox[s].stateNotifyFunc, nullptr);
}

}  // namespace
