// Answers ARP requests for the address BOOTP gave a port, on the port's own
// ARP channel, while the run is active: a relay agent's server must reach the
// port before any stack exists.
#pragma once
#include "prom/boot/BpFrame.h"
#include "prom/boot/BpTypes.h"
#include "prom/ether/NetUser.h"

class BpArpEther {
public:
    static constexpr int retriesPerSignal = 5;

    // Opens the ARP channel on driver `name` at once.
    BpArpEther(const char* name, BpFrame* frame);
    // Closes the channel and frees the answers still waiting.
    ~BpArpEther();
    BpArpEther(const BpArpEther&) = delete;
    BpArpEther& operator=(const BpArpEther&) = delete;

    static volatile int serviceIsActive;

private:
    static void receive(NetMsg* msg, void* userRef);
    static void retrySignal(void* info);
    bool isAnswerable(const NetMsg* msg) const;
    void answer(NetMsg* msg);
    void queue(NetMsg* msg);
    void retry();
    static bool isLive(const BpArpEther* handler);

    KoralDriver* etherDriverM = nullptr;
    int deviceDescriptorM = -1;
    NetUser netUserM{};
    BpFrame* frameM;
    NetMsg* waitingM = nullptr;  // answers the port refused, oldest first
    NetMsg* lastWaitingM = nullptr;

    static BpArpEther* live[bpMaxPorts];
};
