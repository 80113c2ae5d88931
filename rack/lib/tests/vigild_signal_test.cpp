/*
 * Checks that signal_vigild refuses process ids that are not positive as a pid_t and that it
 * reaches a live process, with the test program signalling itself.
 */
#include "rack/lib/vigild_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "rack/lib/tests/console_capture.h"

namespace {

volatile sig_atomic_t received = 0;
void on_usr1(int) { received++; }

TEST(SignalVigild, RefusesProcessIdsBelowOne) {
    signal(SIGUSR1, on_usr1);
    ConsoleCapture console;
    // kill would take 0 as the whole process group and 0xFFFFFFFF, which is -1 as a pid_t, as
    // every process it may signal.
    for (uint32_t pid : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        EXPECT_EQ(signal_vigild(pid, SIGUSR1), -1) << pid;
    }
    EXPECT_EQ(received, 0) << "nobody got the signal";
    std::string text = console.text();
    EXPECT_EQ(text, "\rvigild: Can't signal vigild\r\n\rvigild: Can't signal vigild\r\n"
                    "\rvigild: Can't signal vigild\r\n");
    signal(SIGUSR1, SIG_DFL);
}

TEST(SignalVigild, SignalsALiveDaemon) {
    signal(SIGUSR1, on_usr1);
    received = 0;
    EXPECT_EQ(signal_vigild((uint32_t)getpid(), SIGUSR1), 0);
    EXPECT_EQ(received, 1);
    signal(SIGUSR1, SIG_DFL);
}

}  // namespace
