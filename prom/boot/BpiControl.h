// One BOOTP run: opens the ports, sends the requests on the resend schedule,
// collects the replies, stores them in PromDb and configures the stack.
// Everything runs in signals; only the resend counter moves in the timer
// interrupt.
#pragma once
#include "prom/boot/BootpHooks.h"
#include "prom/boot/BpArpEther.h"
#include "prom/boot/BpEtherDriver.h"
#include "prom/boot/BpFrame.h"
#include "prom/boot/BpReplyDispatcher.h"
#include "prom/boot/BpTypes.h"

class BpiControl {
public:
    using Dispatcher = BpReplyDispatcherT<BpFrame, bpMaxPorts>;
    using Port = BpEtherDriverT<Dispatcher>;

    static constexpr int resendSteps = 20;
    static constexpr unsigned lateResendMs = 10000;
    static constexpr int periodsPerPortAfterFirstReply = 4;

    static void start();
    void execute();
    void sendFrames();
    bool sufficientReplies();
    void storePromData();
    static void configureIpStack();

    static void executeHandler(void* info);
    static void expireHandler(void* info);
    static void finalizeHandler(void* info);

    // The run in progress, 0 when none is.
    static BpiControl* running;

    static const char* const driverNames[bpMaxPorts];
    static const unsigned resendTimeouts[resendSteps];
    static volatile unsigned globalResendCountM;

    Dispatcher* dispatcher = nullptr;
    BpEtherDriver* etherDrivers[bpMaxPorts] = {};
    BpArpEther* arpHandlers[bpMaxPorts] = {};
    BpFrame* frames[bpMaxPorts] = {};
    int activated = 0;
    unsigned resendSentinelM = 0;
    unsigned resendCountM = 0;
    BpOptVal<unsigned> firstReplyM;
    int additionalDriverIndexM = 0;

private:
    void finalize();
};
