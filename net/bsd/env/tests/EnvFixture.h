// "bsdEnv" initialised on the test kernel: the pool, the clock and the wheel
// exist; signals run at once; reset requests throw KernelReset.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <set>
#define BSDENV_MBUF_OWNER
#define BSDENV_CALLOUT_OWNER
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/env/kern_timeout.h"
#include "net/bsd/env/uipc_mbuf.h"
#include "platform/koral/TestKernel.h"

class EnvTest : public testing::Test {
protected:
    void SetUp() override {
        kernel.table.alloc = trackedAlloc;
        kernel.table.dealloc = trackedFree;
        kernel.table.attachPeriodicTimeout = attachPeriodic;
        kernel.table.startPeriodicTimeout = startPeriodic;
        kernel.execution.getTimerValue = timerUs;
        microseconds = 0;
        Koral_driverPublish(&bsdEnvDrv.driver);
        kernel.printed.clear();
        ASSERT_EQ(bsdenv_init(), 0);
    }

    // The pool is never returned: the test kernel takes back what is left.
    void TearDown() override {
        for (void* block : blocks())
            ::free(block);
        blocks().clear();
        callout = nullptr;
    }

    static std::set<void*>& blocks() {
        static std::set<void*> live;
        return live;
    }
    static void* trackedAlloc(unsigned size, void*) {
        void* block = ::malloc(size);
        if (block) {
            blocks().insert(block);
            ++TestKernel::current->allocations;
        }
        return block;
    }
    static void trackedFree(void* block, void*) {
        if (block && blocks().erase(block)) {
            --TestKernel::current->allocations;
            ::free(block);
        }
    }

    // One tick of the stack clock, as the timer interrupt runs it.
    void clockTick() { h_timeout(nullptr); }
    void clockTicks(int n) {
        for (int i = 0; i < n; ++i)
            clockTick();
    }

    static int attachPeriodic(KoralPeriodicFunction function, void*, unsigned ms) {
        periodic = function;
        periodicMs = ms;
        return 10007;
    }
    static int startPeriodic(int id, unsigned ms) {
        startedId = id;
        startedMs = ms;
        return 1;
    }
    static uint32_t timerUs() { return microseconds; }

    TestKernel kernel;
    static inline KoralPeriodicFunction periodic;
    static inline unsigned periodicMs, startedMs;
    static inline int startedId;
    static inline uint32_t microseconds;
};
