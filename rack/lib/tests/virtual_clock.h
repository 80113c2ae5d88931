// A clock for tests of the rack daemon's timed logic: while an instance
// lives, rack_now() gives its time and rack_sleep() advances it at once
// and records the pause. One instance at a time.
#pragma once
#include <vector>

#include "rack/lib/rack_clock.h"

class VirtualClock {
public:
    explicit VirtualClock(time_t start = 1000000000) {
        now_ = start;
        sleeps_.clear();
        saved_now_ = rack_clock_source;
        saved_sleep_ = rack_sleep_source;
        rack_clock_source = [] { return now_; };
        rack_sleep_source = [](unsigned seconds) {
            sleeps_.push_back(seconds);
            now_ += seconds;
        };
    }
    ~VirtualClock() {
        rack_clock_source = saved_now_;
        rack_sleep_source = saved_sleep_;
    }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    time_t now() const { return now_; }
    void set(time_t time) { now_ = time; }
    void advance(time_t seconds) { now_ += seconds; }
    // The pauses asked for through rack_sleep, in order.
    const std::vector<unsigned>& sleeps() const { return sleeps_; }

private:
    static inline time_t now_ = 0;
    static inline std::vector<unsigned> sleeps_;
    time_t (*saved_now_)();
    void (*saved_sleep_)(unsigned);
};
