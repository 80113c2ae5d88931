#include "net/bsd/env/tests/EnvFixture.h"
#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Fired {
    int id;
    int tick;
    bool operator==(const Fired& o) const { return id == o.id && tick == o.tick; }
};
std::vector<Fired> fired;

int now() { return _bsdENVgruuk_timerwrapper.ticks; }

// A sorted-list model of the wheel: what is pending, in firing order.
struct Model {
    struct Entry {
        int due;
        long seq;
        int id;
    };
    std::vector<Entry> pending;
    long seq = 0;

    void reset(int id, int delay) {
        stop(id);
        pending.push_back({now() + std::max(delay, 1), seq++, id});
    }
    void stop(int id) {
        pending.erase(std::remove_if(pending.begin(), pending.end(), [&](const Entry& e) { return e.id == id; }),
                      pending.end());
    }
    bool has(int id) const {
        return std::any_of(pending.begin(), pending.end(), [&](const Entry& e) { return e.id == id; });
    }
    // The callouts due at tick, in firing order, removed.
    std::vector<int> due(int tick) {
        std::vector<Entry> now;
        for (auto& e : pending)
            if (e.due == tick)
                now.push_back(e);
        std::sort(now.begin(), now.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
        std::vector<int> ids;
        for (auto& e : now) {
            ids.push_back(e.id);
            stop(e.id);
        }
        return ids;
    }
};

constexpr int embeddedCount = 24;
constexpr int poolUsers = 40;
struct callout embedded[embeddedCount];
struct callout_handle handles[poolUsers];
Model model;
// A callout that resets itself from its own function, by this many ticks.
int selfReset[embeddedCount + poolUsers];

void onFire(void* arg) {
    int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    fired.push_back({id, now()});
    if (id < embeddedCount && selfReset[id]) {
        int delay = selfReset[id];
        selfReset[id] = 0;
        model.reset(id, delay);
        callout_reset(&embedded[id], delay, onFire, arg);
    }
}

void* argOf(int id) { return reinterpret_cast<void*>(intptr_t(id)); }

class Callouts : public EnvTest {
protected:
    void SetUp() override {
        EnvTest::SetUp();
        fired.clear();
        model = Model{};
        for (auto& c : embedded)
            callout_init(&c);
        for (auto& h : handles)
            callout_handle_init(&h);
        std::fill(std::begin(selfReset), std::end(selfReset), 0);
    }
};

TEST_F(Callouts, RandomRunsFireLikeASortedList) {
    std::mt19937 rng(1217);
    std::vector<Fired> expected;
    for (int step = 0; step < 20000; ++step) {
        int op = rng() % 10;
        int delay = int(rng() % 320) - 4;
        if (op < 3) {
            int id = rng() % embeddedCount;
            if (rng() % 4 == 0)
                selfReset[id] = int(rng() % 300) - 2;
            model.reset(id, delay);
            callout_reset(&embedded[id], delay, onFire, argOf(id));
        } else if (op == 3) {
            int id = rng() % embeddedCount;
            model.stop(id);
            callout_stop(&embedded[id]);
            EXPECT_FALSE(callout_active(&embedded[id]));
        } else if (op == 4) {
            int slot = rng() % poolUsers;
            int id = embeddedCount + slot;
            if (!model.has(id)) {
                model.reset(id, delay);
                handles[slot] = timeout(onFire, argOf(id), delay);
            }
        } else if (op == 5) {
            int slot = rng() % poolUsers;
            int id = embeddedCount + slot;
            // A handle whose callout already fired may have been reused: untimeout checks the pair.
            model.stop(id);
            untimeout(onFire, argOf(id), handles[slot]);
        } else {
            // Taken from the model before the tick: a callout that resets
            // itself puts its new entry into the model from inside its call.
            std::vector<int> ids = model.due(now() + 1);
            clockTick();
            for (int id : ids)
                expected.push_back({id, now()});
        }
        ASSERT_EQ(fired.size(), expected.size()) << "step " << step;
    }
    EXPECT_EQ(fired, expected);
    EXPECT_GT(fired.size(), 1000u);
}

TEST_F(Callouts, EdgeCases) {
    // Zero or negative delays fire on the next tick.
    callout_reset(&embedded[0], 0, onFire, argOf(0));
    callout_reset(&embedded[1], -5, onFire, argOf(1));
    int start = now();
    clockTick();
    EXPECT_EQ(fired, (std::vector<Fired>{{0, start + 1}, {1, start + 1}}));

    // Due 200 ahead: on tick 200, not when the wheel first comes round (72).
    fired.clear();
    start = now();
    callout_reset(&embedded[2], 200, onFire, argOf(2));
    clockTicks(199);
    EXPECT_TRUE(fired.empty());
    clockTick();
    EXPECT_EQ(fired, (std::vector<Fired>{{2, start + 200}}));

    // Reset from inside its own function: fires again at its new time.
    fired.clear();
    start = now();
    selfReset[3] = 7;
    callout_reset(&embedded[3], 1, onFire, argOf(3));
    clockTicks(10);
    EXPECT_EQ(fired, (std::vector<Fired>{{3, start + 1}, {3, start + 8}}));

    // Stopping one that is not pending only clears its active flag.
    embedded[4].c_flags = CALLOUT_ACTIVE;
    callout_stop(&embedded[4]);
    EXPECT_EQ(embedded[4].c_flags, 0);
    callout_reset(&embedded[4], 3, onFire, argOf(4));
    EXPECT_EQ(embedded[4].c_flags, CALLOUT_ACTIVE | CALLOUT_PENDING);
    callout_stop(&embedded[4]);
    EXPECT_EQ(embedded[4].c_flags, 0);
    EXPECT_EQ(embedded[4].c_func, nullptr);

    // The pool: 128 outstanding timeouts, and the 129th resets the board.
    std::vector<callout_handle> all;
    for (int i = 0; i < NCALLOUT; ++i)
        all.push_back(timeout(onFire, argOf(100 + i), 1000));
    try {
        timeout(onFire, argOf(999), 5);
        ADD_FAILURE() << "no reset";
    } catch (const KernelReset& reset) {
        EXPECT_EQ(reset.text, "timeout table full");
    }
    untimeout(onFire, argOf(100), all[1]);
    EXPECT_TRUE(callout_pending(all[1].callout)) << "another function or argument leaves it";
    untimeout(onFire, argOf(101), all[1]);
    callout_handle none;
    callout_handle_init(&none);
    untimeout(onFire, argOf(5), none);
    EXPECT_NE(timeout(onFire, argOf(998), 5).callout, nullptr) << "the stopped one went back to the pool";
}

TEST_F(Callouts, ClockCountsTicksAndSecondsAndSkipsEmptyBuckets) {
    int seconds = _bsdENVgruuk_timerwrapper.seconds;
    EXPECT_EQ(_bsdENVgruuk_timerwrapper.tick, 50000);
    EXPECT_EQ(_bsdENVgruuk_timerwrapper.hz, 20);
    int start = now();
    int toNextSecond = 20 - start % 20;
    clockTicks(toNextSecond - 1);
    EXPECT_EQ(_bsdENVgruuk_timerwrapper.seconds, seconds);
    clockTick();
    EXPECT_EQ(_bsdENVgruuk_timerwrapper.seconds, seconds + 1);
    EXPECT_EQ(softticks, now()) << "an empty bucket moves the processed tick along";
    EXPECT_EQ(h_timeout(nullptr), 1) << "the periodic timeout keeps running";
}

}  // namespace
