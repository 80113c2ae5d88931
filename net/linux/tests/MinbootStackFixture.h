// The PROM kernel on the hosted board with "sockDrv", "sockReg" and "Inet"
// published, initialised and started by the boot administrator once per
// program; each test starts from fresh stack state. Signals run on the
// PROM's own ring, the stack's tick on the PROM's timeouts and the virtual
// clock.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "net/linux/include/af_inet.h"
#include "net/linux/sockdrv/SockDrv.h"
#include "net/linux/tests/StackDoubles.h"
#include "prom/driverapi/SockOps.h"

class MinbootStack : public testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The console output since the test began.
    static std::string console();
    static void clearConsole();
    // Moves the virtual clock on; timeouts and signals run as on the board.
    static void stepMs(unsigned ms);
    // Moves the clock on until the stack's tick has advanced `ticks` times
    // (the board's millisecond is 1193 timer clocks, a little short of one).
    static void stepTicks(unsigned ticks);
    // Runs fn inside a signal (so what it posts waits for the next run).
    static void inSignal(void (*fn)(void*), void* argument);
    static uint32_t tick() { return *getTickVar(); }

    static sock* sockOf(int s) { return static_cast<sock*>(sox[s].psock); }
    static sockaddr_in address(uint32_t addr, uint16_t port);

    // Blocks handed back to the PROM heap since the test began.
    static std::vector<void*>& freed();
    static bool wasFreed(void* block);

    sock_ops ops{};
    static inline PromInterface area{};
    static inline std::string bootOutput;
    static inline int bootConfigIpPosts = 0;
    static inline std::vector<std::string> bootCalls;
};
