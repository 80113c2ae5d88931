// A small model of a 21x4x chip on the hosted I/O ports: the CSRs, the
// descriptor rings walked in host memory, the serial ROM behind CSR9 and an
// MII PHY bit-banged through CSR9. Faults are injected by the test: transmit
// statuses, a process state that never changes, a PHY that stays in reset.
#pragma once
#include <stdint.h>
#include <deque>
#include <vector>
#include "platform/hosted/HostedPorts.h"

struct MiiPhyModel {
    int address = 1;
    uint16_t reg[32] = {};
    bool stuckInReset = false;
    std::vector<uint16_t> controlWrites;
    MiiPhyModel();
    void linkUp(uint16_t partner);
    void linkDown();
};

class TulipChipModel : public HostedPorts::Device {
public:
    static constexpr uint16_t ioBase = 0xC000;

    explicit TulipChipModel(const std::vector<uint8_t>& srom);
    ~TulipChipModel() override;

    uint32_t read(uint16_t port, int width) override;
    void write(uint16_t port, uint32_t value, int width) override;

    // A frame arrives in one buffer (FS and LS); `extra` adds receive status bits,
    // `lengthField` overrides the length, `firstLast` the FS/LS bits.
    bool receive(const std::vector<uint8_t>& frame, uint32_t extra = 0, int lengthField = -1,
                 uint32_t firstLast = 0x300);
    void raise(uint32_t status) { csr[5] |= status; }
    // Walks the transmit ring now (after holdTransmit was cleared, or with queued results).
    void transmit();

    uint32_t csr[16] = {};
    std::vector<uint8_t> srom;
    MiiPhyModel phy;
    std::vector<std::vector<uint8_t>> sent;      // frames the chip took
    std::vector<std::vector<uint8_t>> setupFrames;
    std::deque<uint32_t> txResults;              // status words for the next frames (default 0: good)
    std::vector<uint32_t> csr6Writes, csr12Writes, csr13Writes, csr14Writes, csr15Writes;
    uint32_t unclearable = 0;                    // status bits an acknowledge does not clear (a storm)
    bool holdTransmit = false;                   // frames stay owned by the chip
    bool txStateStuck = false;                   // the transmit process never reports running
    bool reportStopBits = false;                 // TPS/RPS when a process stops (a real chip; QEMU does not)
    bool timerCounts = true;                     // CSR11 counts down
    unsigned timerStep = 1;
    int resets = 0;

private:
    uint32_t status() const;
    void sromClock(uint32_t value);
    void miiClock(uint32_t value);

    uint32_t txCurrent = 0, rxCurrent = 0;
    // Serial ROM state.
    bool sromSelected = false, sromClockHigh = false;
    unsigned sromBits = 0;
    uint32_t sromShift = 0;
    int sromOutBit = -1;
    uint16_t sromWord = 0;
    uint32_t sromOut = 0;
    // MII state.
    bool mdcHigh = false;
    unsigned ones = 0;
    int frameBit = -1;  // -1: waiting for the start bits
    uint32_t frame = 0;
    std::vector<int> miiOut;
    size_t miiOutAt = 0;
    uint32_t mdi = 1;
};
