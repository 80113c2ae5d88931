/*
 * Stands in for the chip at the hosted ports: read and write turn a port into a CSR number, and
 * most CSRs are plain storage. A write to CSR1, or the start of the transmitter in CSR6, walks the
 * transmit ring at once, while a CSR9 write clocks either the serial ROM or the PHY. Nothing runs
 * in the background, so events happen inside a driver's register access or a test's call to
 * receive, raise or transmit. Status bits collect in CSR5 until acknowledged or reset.
 */
#include "prom/ether/tulip/tests/TulipChipModel.h"
#include <string.h>

namespace {
constexpr uint32_t OWN = 0x80000000;
// Ring and buffer addresses are 32-bit and used directly as host pointers, so that memory must lie
// below 4 GB.
uint8_t* at(uint32_t address) { return reinterpret_cast<uint8_t*>(uintptr_t(address)); }
uint32_t* desc(uint32_t address) { return reinterpret_cast<uint32_t*>(uintptr_t(address)); }
}  // namespace

MiiPhyModel::MiiPhyModel() {
    reg[1] = 0x7809;  // capabilities, no link
    reg[2] = 0x0141;
    reg[3] = 0x0C20;
    reg[4] = 0x01E1;
}

void MiiPhyModel::linkUp(uint16_t partner) {
    reg[1] |= 0x24;  // link, auto-negotiation complete
    reg[5] = partner;
    reg[6] = 1;
}

// The partner's word in register 5 stays, so a driver must look at the link bit before trusting
// it.
void MiiPhyModel::linkDown() { reg[1] &= uint16_t(~0x24); }

TulipChipModel::TulipChipModel(const std::vector<uint8_t>& image) : srom(image) {
    // A six-bit word address reaches byte 2 * 63 + 1 = 127, so 128 bytes keep every ROM read in
    // range.
    srom.resize(128);
    HostedPorts::attach(ioBase, ioBase + 0x7F, this);
}

TulipChipModel::~TulipChipModel() { HostedPorts::attach(ioBase, ioBase + 0x7F, nullptr); }

uint32_t TulipChipModel::status() const {
    // Summary bits 15 and 16 and the process states are derived on each read. With 0x40 stored and
    // CSR6 at 0x2002, the driver reads 0x670040.
    uint32_t s = csr[5] & 0x0C01FFFF & ~0x18000u;
    if (s & 0x4045)
        s |= 0x10000;
    if (s & 0x0800BBBA)
        s |= 0x8000;
    if ((csr[6] & 0x2000) && !txStateStuck)
        s |= 6u << 20;  // suspended
    if (csr[6] & 0x2)
        s |= 3u << 17;  // waiting
    return s;
}

uint32_t TulipChipModel::read(uint16_t port, int) {
    // Registers sit 8 bytes apart: port 0xC048 gives 9. The attached range ends at offset 0x7F, so
    // n stays within 0 to 15.
    unsigned n = (port - ioBase) / 8;
    switch (n) {
    case 5:
        return status();
    // Reading the missed-frame count clears it.
    case 8: {
        uint32_t missed = csr[8];
        csr[8] = 0;
        return missed;
    }
    case 9:
        return (csr[9] & ~0x80008u) | (sromOut ? 0x8 : 0) | (mdi ? 0x80000 : 0);
    // Returns the value before counting down, and stops rather than wraps: from 2 in steps of 1
    // the reads give 2, 1, 0, 0.
    case 11: {
        uint32_t v = csr[11];
        if (timerCounts && csr[11] >= timerStep)
            csr[11] -= timerStep;
        return v;
    }
    default:
        return csr[n];
    }
}

void TulipChipModel::write(uint16_t port, uint32_t value, int) {
    unsigned n = (port - ioBase) / 8;
    switch (n) {
    case 0:
        // Reset stops both processes and masks interrupts. Bit 0 is not stored, so a driver that
        // reads CSR0 back sees the reset finished.
        if (value & 1) {
            ++resets;
            csr[5] = 0;
            csr[6] = 0;
            csr[7] = 0;
        }
        csr[0] = value & ~1u;
        break;
    case 1:
        transmit();
        break;
    case 3:
        csr[3] = rxCurrent = value;
        break;
    case 4:
        csr[4] = txCurrent = value;
        break;
    case 5:
        // Writing a one clears that bit: with 0x41 stored, writing 0x40 leaves 0x01. Bits in
        // unclearable survive.
        csr[5] &= ~(value & 0x0C01FFFF & ~unclearable);
        break;
    case 6: {
        uint32_t old = csr[6];
        csr[6] = value;
        csr6Writes.push_back(value);
        if ((old & 0x2000) && !(value & 0x2000) && reportStopBits)
            csr[5] |= 0x2;
        if ((old & 0x2) && !(value & 0x2) && reportStopBits)
            csr[5] |= 0x100;
        // Frames queued while the transmitter was stopped go out on the start edge. CSR6 must be
        // stored first, because transmit checks it.
        if (!(old & 0x2000) && (value & 0x2000))
            transmit();
        break;
    }
    case 9:
        csr[9] = value;
        if (value & 0x0800)
            sromClock(value);
        else
            miiClock(value);
        break;
    case 12:
        // Logged but not stored, so the link status a test puts in csr[12] survives the driver's
        // writes.
        csr12Writes.push_back(value);
        break;
    case 13:
        csr[13] = value;
        csr13Writes.push_back(value);
        break;
    case 14:
        csr[14] = value;
        csr14Writes.push_back(value);
        break;
    case 15:
        csr[15] = value;
        csr15Writes.push_back(value);
        break;
    default:
        csr[n] = value;
    }
}

void TulipChipModel::transmit() {
    if (!(csr[6] & 0x2000) || holdTransmit)
        return;
    // Bounds the walk even if a queued result has bit 31 set and so leaves its descriptor owned by
    // the chip.
    for (int guard = 0; guard < 64; ++guard) {
        uint32_t* d = desc(txCurrent);
        if (!(d[0] & OWN))
            return;
        uint32_t length = d[1] & 0x7FF;
        std::vector<uint8_t> bytes(at(d[2]), at(d[2]) + length);
        // Setup frames use up no queued result; txResults applies to data frames alone.
        if (d[1] & 0x08000000) {
            setupFrames.push_back(bytes);
            d[0] = 0;
        } else {
            sent.push_back(bytes);
            uint32_t result = 0;
            if (!txResults.empty()) {
                result = txResults.front();
                txResults.pop_front();
            }
            d[0] = result;
        }
        if (d[1] & 0x80000000)
            csr[5] |= 0x1;
        // With bit 24 set the fourth word links to the next descriptor; otherwise it follows 16
        // bytes later.
        txCurrent = d[1] & 0x01000000 ? d[3] : txCurrent + 16;
    }
}

bool TulipChipModel::receive(const std::vector<uint8_t>& frameBytes, uint32_t extra, int lengthField,
                             uint32_t firstLast) {
    uint32_t* d = desc(rxCurrent);
    // A stopped receiver or a descriptor still held by the driver loses the frame: it is counted
    // in CSR8 and flagged in CSR5.
    if (!(csr[6] & 0x2) || !(d[0] & OWN)) {
        ++csr[8];
        csr[5] |= 0x80;
        return false;
    }
    // The copy is capped separately from the length field, so a test can claim a longer frame than
    // was written.
    size_t n = frameBytes.size() < 1520 ? frameBytes.size() : 1520;
    memcpy(at(d[2]), frameBytes.data(), n);
    // The default length includes the 4 FCS bytes, which are not written: 100 bytes give 104.
    uint32_t length = lengthField >= 0 ? uint32_t(lengthField) : uint32_t(frameBytes.size() + 4);
    d[0] = (length << 16) | firstLast | extra;
    csr[5] |= 0x40;
    rxCurrent = d[3];
    return true;
}

// 93C46: chip select, then start bit, opcode 10, six address bits; 16 data bits follow.
void TulipChipModel::sromClock(uint32_t value) {
    bool selected = value & 0x1, clock = value & 0x2, dataIn = value & 0x4;
    if (!selected) {
        sromSelected = false;
        sromOut = 0;
        return;
    }
    if (!sromSelected) {
        sromSelected = true;
        sromBits = 0;
        sromShift = 0;
        // -1 means the command is still being shifted in; from 0 on it is the next data bit to
        // send, highest first.
        sromOutBit = -1;
    }
    bool rising = clock && !sromClockHigh;
    sromClockHigh = clock;
    if (!rising)
        return;
    if (sromOutBit >= 0) {
        sromOut = sromOutBit < 16 ? (sromWord >> (15 - sromOutBit)) & 1 : 0;
        ++sromOutBit;
        return;
    }
    if (sromBits == 0 && !dataIn)
        return;  // leading zeros before the start bit
    sromShift = sromShift << 1 | (dataIn ? 1 : 0);
    // Nine bits are start, opcode and address. Word 5 arrives as 1 10 000101, and its low six bits
    // select bytes 10 and 11, low byte first.
    if (++sromBits == 9) {
        unsigned location = sromShift & 0x3F;
        sromWord = uint16_t(srom[2 * location] | srom[2 * location + 1] << 8);
        sromOutBit = 0;
        sromOut = 0;  // the dummy zero
    }
}

// Clause 22 frames: 32 ones, 01, opcode, PHY and register address; reads answer
// after the turnaround, writes carry 10 and 16 data bits.
void TulipChipModel::miiClock(uint32_t value) {
    bool clock = value & 0x10000, readMode = value & 0x40000, mdo = value & 0x20000;
    bool rising = clock && !mdcHigh;
    mdcHigh = clock;
    if (!rising)
        return;
    // The driver has released the line, so each rising clock puts out one queued bit, then ones.
    // It also drops a half-received frame, and the next one needs a full preamble.
    if (readMode) {
        if (miiOutAt < miiOut.size())
            mdi = uint32_t(miiOut[miiOutAt++]);
        else
            mdi = 1;
        frameBit = -1;
        ones = 0;
        return;
    }
    if (frameBit < 0) {
        if (mdo) {
            ++ones;
        } else if (ones >= 32) {
            // Counting this 0 as bit 1 makes the header end at 14: two start, two opcode, five PHY
            // and five register bits.
            frameBit = 1;  // the start's 0 seen
            frame = 0;
        } else {
            ones = 0;
        }
        return;
    }
    frame = frame << 1 | (mdo ? 1 : 0);
    ++frameBit;
    if (frameBit == 14) {  // 1, opcode, PHY, register
        unsigned op = frame >> 10 & 3, phyAddress = frame >> 5 & 31, r = frame & 31;
        if (op == 2) {
            miiOut.clear();
            miiOutAt = 0;
            mdi = 1;  // turnaround: high impedance
            // An address without a PHY reads as all ones.
            uint16_t v = 0xFFFF;
            if (int(phyAddress) == phy.address) {
                v = phy.reg[r];
                if (r == 0 && phy.stuckInReset)
                    v |= 0x8000;
            }
            miiOut.push_back(0);
            for (int b = 15; b >= 0; --b)
                miiOut.push_back(v >> b & 1);
            frameBit = -1;
            ones = 0;
        }
    } else if (frameBit == 32) {
        unsigned phyAddress = frame >> 23 & 31, r = frame >> 18 & 31;
        uint16_t v = uint16_t(frame);
        if (int(phyAddress) == phy.address) {
            if (r == 0) {
                phy.controlWrites.push_back(v);
                // The reset bit drops at once, so a reset looks finished on the next read unless
                // stuckInReset is set. controlWrites keeps the full word.
                phy.reg[0] = uint16_t(v & ~0x8000u);
            } else {
                phy.reg[r] = v;
            }
        }
        frameBit = -1;
        ones = 0;
    }
}
