// A chip back end for the device base: frames handed to it are recorded,
// completions and received frames are fed by the test and worked off by
// interrupt passes, and every hook call is counted.
#pragma once
#include <deque>
#include <memory>
#include <vector>
#include "prom/ether/EthDevice.h"

extern EthDeviceKind fakeKind;
extern bool fakeOutOfMemory;
// The buffer blocks handed out since the last reset.
void resetFakeKind();

class FakeChip final : public EthDevice {
public:
    explicit FakeChip(const uint8_t mac[6] = defaultMac, int irq = 11) : EthDevice(fakeKind, mac, 0xC000, irq) {}

    struct Sent {
        unsigned slot;
        NetMsg* msg;
        std::vector<uint8_t> frame;
    };
    std::vector<Sent> sent;
    std::deque<std::vector<uint8_t>> received;  // frames (without FCS) the chip will report
    unsigned completions = 0;                   // transmit slots the chip will report done
    bool storm = false;
    int passes = 0, storms = 0, silenced = 0, restored = 0, reloads = 0, discards = 0;
    int pollSendResult = 0;
    int initResult = 0;

    // Link up as a media manager would report it.
    void linkUp() { openTransmission(); }
    void linkDown() { blockTransmission(); }
    // Feeds one received frame through an interrupt.
    void receive(std::vector<uint8_t> frame) {
        received.push_back(std::move(frame));
        irq();
    }
    // Completes the oldest `n` queued frames through an interrupt.
    void complete(unsigned n) {
        completions += n;
        irq();
    }
    bool deliver(NetMsg* msg, uint32_t withFcs) { return deliverReceived(msg, withFcs); }
    static void unwritten(NetMsg* msg) { markUnwritten(msg); }
    void enterLock() { lock = 1; }

    static const uint8_t defaultMac[6];

protected:
    const char* chipName() const override { return "FAKE21140"; }
    int chipInit() override { return initResult; }
    int chipStart() override { return 0; }
    void chipTransmit(unsigned slot, NetMsg* msg) override {
        sent.push_back({slot, msg, std::vector<uint8_t>(msg->data, msg->data + msg->len)});
    }
    bool interruptPass() override;
    void interruptStorm() override { ++storms; }
    void reloadAddressFilter() override { ++reloads; }
    void silenceInterrupt() override { ++silenced; }
    void restoreInterrupt() override { ++restored; }
    int pollSend(EthPMBuf* buf) override { return pollSendResult < 0 ? -1 : (buf ? buf->len : 0); }
    int pollReceive(EthPMBuf*) override { return 0; }
    void discardReceived() override { ++discards; }
    void fillStatus(EthDriverStatus* status) override {
        status->stats = stats;
        ethStatusAddPair(status, "TX_RING_SIZE", txRingSize);
        ethStatusAddPair(status, "txIn", txIn);
    }
};
