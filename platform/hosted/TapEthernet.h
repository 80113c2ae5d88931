// An Ethernet port carried by a Linux tap device: the same driver record,
// channels and control codes as the chip drivers (it is a device on the same
// base), so a network stack runs as a process against Linux's own stack.
// The process calls poll() where a board would take the port's interrupt;
// on the hosted board's real-time clock the board's halt calls it when the
// tap is readable or a held frame is due. A port given an interrupt line
// raises that line instead (and after each frame it writes), and the
// line's handler calls poll(), as a chip's interrupt would. Group frames pass the address
// filter as on the chips: broadcast and the channels' multicast addresses.
#pragma once
#include <stdint.h>
#include <array>
#include <vector>
#include "platform/hosted/TapImpairment.h"
#include "prom/ether/EthDevice.h"

// "aa:bb:cc:dd:ee:ff" into six bytes; false when malformed.
bool parseMac(const char* text, uint8_t mac[6]);

class TapEthernet final : public EthDevice {
public:
    // Numbers and publishes the port; init() attaches it to the tap `ifname`.
    TapEthernet(const char* ifname, const uint8_t mac[6], int irqLine = -1);
    ~TapEthernet();
    // The port's interrupt: completions and received frames (nothing while silenced).
    void poll();
    // The tap's descriptor for a wait (-1 before init).
    int descriptor() const { return fd; }
    // Test only: impairs both directions from now on (both sequences restart;
    // frames the old settings held go out first).
    void impair(const TapImpairmentSettings& settings);
    // The board time at which the next held frame is due, or 0.
    uint64_t nextDue() const;
    // The halt found the tap readable or a held frame due.
    void wake();

protected:
    const char* chipName() const override { return "tap"; }
    int chipInit() override;
    int chipStart() override;
    void chipTransmit(unsigned slot, NetMsg* msg) override;
    bool interruptPass() override;
    void interruptStorm() override;
    void reloadAddressFilter() override;
    void silenceInterrupt() override { quiet = true; }
    void restoreInterrupt() override { quiet = false; }
    int pollSend(EthPMBuf* buf) override;
    int pollReceive(EthPMBuf* buf) override;
    void discardReceived() override;
    void fillStatus(EthDriverStatus* status) override;

private:
    int writeFrame(const uint8_t* data, uint32_t len);
    // Writes a transmit slot's frame `copies` times; its slot completes at the next pass.
    void writeSlot(uint32_t counter, unsigned copies);
    // Hands over the held frames that are due (all of them with `all`).
    void releaseTransmit(bool all);
    unsigned releaseReceive(bool all);  // the number of frames handed on
    void completeWrittenSlots();
    void deliverFrame(const uint8_t* frame, uint32_t len);
    // One waiting frame into `to` (at most `room` bytes); its length, or 0 when none waits.
    int readFrame(uint8_t* to, uint32_t room);
    bool acceptsDestination(const uint8_t* frame) const;

    char ifname[16] = {};
    int fd = -1;
    bool quiet = false;
    bool written[txRingSize] = {};  // the slot's frame went to Linux, not yet completed
    std::vector<std::array<uint8_t, 6>> groups;  // the address filter's multicast addresses
    TapImpairedPath transmitPath;
    TapImpairedPath receivePath;
};
