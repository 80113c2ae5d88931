// An Ethernet port carried by a Linux tap device: the same driver record,
// channels and control codes as the chip drivers (it is a device on the same
// base), so a network stack runs as a process against Linux's own stack.
// The process calls poll() where a board would take the port's interrupt.
#pragma once
#include <stdint.h>
#include "prom/ether/EthDevice.h"

class TapEthernet : public EthDevice {
public:
    // Numbers and publishes the port; init() attaches it to the tap `ifname`.
    TapEthernet(const char* ifname, const uint8_t mac[6]);
    ~TapEthernet();
    // The port's interrupt: completions and received frames (nothing while silenced).
    void poll();
    // The tap's descriptor for a wait (-1 before init).
    int descriptor() const { return fd; }

protected:
    const char* chipName() const override { return "tap"; }
    int chipInit() override;
    int chipStart() override;
    void chipTransmit(unsigned slot, NetMsg* msg) override;
    bool interruptPass() override;
    void interruptStorm() override;
    void reloadAddressFilter() override {}
    void silenceInterrupt() override { quiet = true; }
    void restoreInterrupt() override { quiet = false; }
    int pollSend(EthPMBuf* buf) override;
    int pollReceive(EthPMBuf* buf) override;
    void discardReceived() override;
    void fillStatus(EthDriverStatus* status) override;

private:
    int writeFrame(const uint8_t* data, uint32_t len);
    // One waiting frame into `to` (at most `room` bytes); its length, or 0 when none waits.
    int readFrame(uint8_t* to, uint32_t room);
    bool acceptsDestination(const uint8_t* frame) const;

    char ifname[16] = {};
    int fd = -1;
    bool quiet = false;
    unsigned sentSlots = 0;  // handed to Linux, not yet completed
};
