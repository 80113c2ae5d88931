// The KORAL kernel table for boot-client tests in the host32 build: the
// PROM's timeout table on a virtual millisecond clock, a signal ring run one
// round per millisecond, PromDb on a test area, and systemReload recorded
// and thrown as KernelReset.
#pragma once
#include <deque>
#include <stdint.h>
#include <string>
#include <vector>
#include "platform/koral/TestKernel.h"
#include "prom/kernel/PromTimeoutHandler.h"

class ClockedKernel {
public:
    ClockedKernel(uint32_t promDbSize, bool warnWhenFull);
    virtual ~ClockedKernel();

    // Runs the signals pending now; what they post waits for the next round.
    void runRound();
    // Moves the clock on, one timer tick and one round per millisecond.
    void step(unsigned ms);
    // Steps until `done` holds or `bound` ms have passed; whether it held.
    template <typename Condition>
    bool stepUntil(Condition done, unsigned bound) {
        for (unsigned ms = 0; ms < bound; ++ms) {
            if (done())
                return true;
            step(1);
        }
        return done();
    }
    bool idle() const { return signals.empty(); }
    unsigned nowMs() const { return timeouts.currentTick(); }
    bool printed(const std::string& text) const { return kernel.printed.find(text) != std::string::npos; }

    TestKernel kernel;
    PromTimeoutHandler timeouts;
    std::deque<std::pair<KoralSignalFunction, void*>> signals;
    std::vector<uint8_t> promDbArea;
    std::vector<unsigned> reloads;  // systemReload codes

    static ClockedKernel* current;

protected:
    // What the bench does at the end of each round.
    virtual void afterRound() {}
};
