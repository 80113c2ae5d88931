/*
 * Checks how an impaired path duplicates, reorders and delays frames, using a made-up microsecond
 * clock instead of real time. Each test configures a path, passes in numbered frames with accept,
 * and calls release with chosen times to see which tokens come out and when. The run helper does
 * this for a whole series, so that two runs can be compared as lists.
 */
#include "platform/hosted/TapImpairment.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace {

struct Out {
    uint32_t token;
    unsigned copies;
    bool operator==(const Out& o) const { return token == o.token && copies == o.copies; }
};

// Feeds `count` frames one board microsecond apart, then lets the clock run
// to `until`; what went out, in order.
std::vector<Out> run(const TapImpairmentSettings& s, TapDirection d, unsigned count, uint64_t until) {
    TapImpairedPath path;
    path.configure(s, d);
    std::vector<Out> out;
    auto take = [&](const TapImpairedPath::Frame& f) { out.push_back({f.token, f.copies}); };
    uint64_t now = 0;
    for (unsigned i = 0; i < count; ++i, ++now) {
        path.accept(i, {}, now);
        path.release(now, take);
    }
    // Goes on from where the feeding stopped: with 40 frames and a limit of 5000 it releases at
    // 40, 140 and so on up to 4940. That is well past the longest hold of mixed(), so nothing may
    // be left.
    for (; now <= until; now += 100)
        path.release(now, take);
    EXPECT_FALSE(path.holding());
    return out;
}

TapImpairmentSettings mixed(uint64_t seed) {
    TapImpairmentSettings s;
    s.seed = seed;
    s.duplicatePercent = s.reorderPercent = s.delayPercent = 30;
    s.delayMicros = 500;
    s.reorderBoundMicros = 2000;
    return s;
}

TEST(TapImpairment, DecisionsFollowTheSeedAndTheDirectionOnly) {
    // The same seed and direction must repeat the list exactly, while changing either one must
    // change it.
    auto a = run(mixed(5), TapDirection::transmit, 40, 5000);
    EXPECT_EQ(a, run(mixed(5), TapDirection::transmit, 40, 5000));
    EXPECT_NE(a, run(mixed(6), TapDirection::transmit, 40, 5000));
    EXPECT_NE(a, run(mixed(5), TapDirection::receive, 40, 5000));
    // Every frame goes out, some twice, some out of order.
    std::vector<bool> seen(40);
    unsigned copies = 0;
    bool reordered = false;
    for (size_t i = 0; i < a.size(); ++i) {
        seen[a[i].token] = true;
        copies += a[i].copies;
        reordered |= i > 0 && a[i].token < a[i - 1].token;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 40);
    // All 40 tokens were seen, so a sum above 40 means that at least one frame went out more than
    // once.
    EXPECT_GT(copies, 40u);
    EXPECT_TRUE(reordered);
}

// Covers the case where no second frame arrives: the frame accepted at 0 stays held at 999 and
// leaves at 1000, when the bound runs out.
TEST(TapImpairment, HeldBackFrameGoesRightAfterTheNextOne) {
    TapImpairmentSettings s;
    s.reorderPercent = 100;
    s.reorderBoundMicros = 1000;
    TapImpairedPath path;
    path.configure(s, TapDirection::receive);
    std::vector<uint32_t> out;
    auto take = [&](const TapImpairedPath::Frame& f) { out.push_back(f.token); };
    path.accept(1, {}, 0);
    path.release(0, take);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(path.nextDue(), 1000u);
    path.release(999, take);
    EXPECT_TRUE(out.empty());
    path.release(1000, take);  // no follower came: the bound lets it go
    EXPECT_EQ(out, std::vector<uint32_t>{1});
}

TEST(TapImpairment, DelayCountsOnTheGivenClockAndFlushReleasesAll) {
    TapImpairmentSettings s;
    s.delayPercent = 100;
    s.delayMicros = 10000;
    TapImpairedPath path;
    path.configure(s, TapDirection::transmit);
    std::vector<uint32_t> out;
    auto take = [&](const TapImpairedPath::Frame& f) { out.push_back(f.token); };
    path.accept(7, {}, 100);
    path.accept(8, {}, 200);
    // Frame 7 is due at 100 + 10000 = 10100 and frame 8 at 10200, so one microsecond before 10100
    // both are still held.
    path.release(10099, take);
    EXPECT_TRUE(out.empty());
    path.release(10100, take);
    EXPECT_EQ(out, std::vector<uint32_t>{7});
    // The third argument releases everything regardless of the clock: time 0 is long before frame
    // 8 is due.
    path.release(0, take, true);
    EXPECT_EQ(out, (std::vector<uint32_t>{7, 8}));
    EXPECT_FALSE(path.holding());
}

}  // namespace
