/*
 * Plays the controller for the driver tests: port writes change the model's state at once, and
 * port reads are answered from a register image put together for that access. A command written to
 * the SCB runs the command unit synchronously through the blocks in host memory until one ends or
 * suspends the chain, or a test switch holds it. receive() is the other input; it fills the
 * descriptors the driver handed over by its receive start. Both paths only set bits in causes, so
 * a test has to raise the interrupt itself.
 */
#include "prom/ether/eepro/tests/EeproChipModel.h"
#include <string.h>

namespace {
template <typename T>
T* at(uint32_t address) {
    // Chip addresses are 32 bits wide and used directly as host pointers, so the descriptors and
    // buffers must lie in the low 4 GB.
    return reinterpret_cast<T*>(uintptr_t(address));
}
uint16_t get16(uint32_t a) {
    uint16_t v;
    memcpy(&v, at<uint8_t>(a), 2);
    return v;
}
uint32_t get32(uint32_t a) {
    uint32_t v;
    memcpy(&v, at<uint8_t>(a), 4);
    return v;
}
void put16(uint32_t a, uint16_t v) { memcpy(at<uint8_t>(a), &v, 2); }
void put32(uint32_t a, uint32_t v) { memcpy(at<uint8_t>(a), &v, 4); }
// C and OK belong to a block's status word, EL and S to the command word two bytes further on, so
// C and EL can share 0x8000.
constexpr uint16_t C = 0x8000, OK = 0x2000, EL = 0x8000, S = 0x4000;
constexpr uint16_t cuIdle = 0, cuSuspended = 0x40, cuActive = 0x80;
constexpr uint16_t ruIdle = 0, ruNoResources = 0x08, ruReady = 0x10, ruNoRbds = 0x28;
constexpr uint16_t CNA = 0x2000, FR = 0x4000, RNR = 0x1000;
constexpr uint32_t noLink = 0xFFFFFFFF;
}  // namespace

EeproPhyModel::EeproPhyModel() {
    reg[1] = 0x7809;  // 100/10 capable, auto-negotiation able, no link yet
    reg[2] = 0x02A8;
    reg[3] = 0x0154;
}

void EeproPhyModel::linkUp(uint16_t partner) {
    // Link and negotiation complete are set together; the driver turns a link without the second
    // bit back to down.
    reg[1] |= 0x0024;
    reg[5] = partner;
}

void EeproPhyModel::linkDown() {
    reg[1] &= uint16_t(~0x0024);
    reg[5] = 0;
}

EeproChipModel::EeproChipModel(const std::vector<uint16_t>& e) : eeprom(e) {
    // A short image is filled up to 64 words, which keeps each six-bit address inside the vector.
    eeprom.resize(64, 0xFFFF);
    HostedPorts::attach(ioBase, ioBase + 0x1F, this);
}

EeproChipModel::~EeproChipModel() { HostedPorts::attach(ioBase, ioBase + 0x1F, nullptr); }

uint32_t EeproChipModel::read(uint16_t port, int width) {
    uint8_t regs[24] = {};
    uint16_t status = uint16_t(causes | cuState | ruState);
    memcpy(&regs[0], &status, 2);
    regs[2] = commandStuck ? 0x10 : 0;
    regs[3] = interruptMask;
    memcpy(&regs[4], &pointer, 4);
    uint16_t ee = uint16_t((eeLast & ~0x08) | (eeOut ? 0x08 : 0));
    memcpy(&regs[14], &ee, 2);
    memcpy(&regs[16], &mdi, 4);
    unsigned offset = unsigned(port - ioBase);
    uint32_t v = 0;
    // An access that reaches past the 24 modelled bytes reads as 0.
    if (offset + unsigned(width) <= sizeof regs)
        memcpy(&v, &regs[offset], size_t(width));
    return v;
}

void EeproChipModel::write(uint16_t port, uint32_t value, int width) {
    switch (port - ioBase) {
    case 0:
        // Causes are acknowledged by writing ones: 0x4000 clears FR and leaves the others pending.
        if (!unclearable)
            causes = uint16_t(causes & ~(value & 0xFC00));
        // A 32-bit write covers the command word as well, in its upper half.
        if (width == 4)
            command(uint16_t(value >> 16));
        break;
    case 2: command(uint16_t(value)); break;
    case 4: pointer = value; break;
    case 8:
        ++resets;
        causes = 0;
        cuState = ruState = 0;
        cuWaiting = false;
        break;
    case 14: eepromWrite(uint16_t(value)); break;
    case 16: {
        unsigned op = value >> 26 & 3, addr = value >> 21 & 31, r = value >> 16 & 31;
        uint16_t data = 0xFFFF;
        // Another address leaves data at 0xFFFF, which the driver takes for no PHY.
        if (int(addr) == phy.address) {
            if (op == 1) {
                if (r == 0) {
                    phy.controlWrites.push_back(uint16_t(value));
                    phy.reg[0] = uint16_t(value);
                    if (value & 0x8000)
                        phy.resetReads = 2;
                } else {
                    phy.reg[r] = uint16_t(value);
                }
                data = uint16_t(value);
            } else {
                // A reset sets resetReads to 2: the first read of register 0 still shows the reset
                // bit, the second finds it cleared.
                if (r == 0 && (phy.reg[0] & 0x8000) && --phy.resetReads <= 0)
                    phy.reg[0] &= 0x7FFF;
                data = phy.reg[r];
            }
        }
        // The reply repeats the command fields and adds the ready bit. Reading register 1 of PHY 1
        // is 0x08210000 and, before the link is up, gives 0x18217809.
        mdi = (value & 0x0FFF0000) | 0x10000000 | data;
        break;
    }
    default: break;
    }
    (void)width;
}

void EeproChipModel::command(uint16_t value) {
    commands.push_back(value);
    interruptMask = uint8_t(value >> 8);
    switch (value & 0xFF) {
    case 0x01:
        rfd = pointer;
        rbd = get32(rfd + 8);
        ruState = ruReady;
        break;
    case 0x04:
        if (!ruNeverIdle)
            ruState = ruIdle;
        break;
    case 0x10: runFrom(pointer); break;
    case 0x20:
        // Resume follows the link of the suspended block, which is read only now, so the driver
        // may append blocks until then. A unit held at cuNext just runs on.
        if (cuState == cuSuspended)
            runFrom(get32(suspendedAt + 4));
        else if (cuWaiting)
            runCommandUnit();
        break;
    case 0x40: dumpAddress = pointer; break;
    case 0x70:
        if (dumpAddress) {
            for (unsigned i = 0; i < 16; ++i)
                put32(dumpAddress + 4 * i, counters[i]);
            // The completion mark goes behind the counters, by default into dword 16 at byte
            // offset 64, and the counters start again from 0.
            put32(dumpAddress + 4 * completionDword, 0xA007);
            memset(counters, 0, sizeof counters);
        }
        break;
    default: break;
    }
}

void EeproChipModel::runFrom(uint32_t block) {
    cuNext = block;
    cuWaiting = true;
    cuState = cuActive;
    runCommandUnit();
}

void EeproChipModel::runCommandUnit() {
    while (cuWaiting) {
        uint32_t b = cuNext;
        uint16_t cmd = get16(b + 2);
        unsigned action = cmd & 7;
        // Returns with cuWaiting still set, so a later runCommandUnit() picks up at the same
        // block.
        if (ignoreCommands || (holdTransmit && action == 4))
            return;
        uint16_t extra = 0;
        switch (action) {
        case 1: individualAddress.assign(at<uint8_t>(b + 8), at<uint8_t>(b + 14)); break;
        // The low six bits of the first configuration byte are the length, which counts that byte
        // too.
        case 2: config.assign(at<uint8_t>(b + 8), at<uint8_t>(b + 8 + (get16(b + 8) & 0x3F))); break;
        case 3: {
            uint16_t n = get16(b + 8) & 0x3FFF;
            multicastLists.emplace_back(at<uint8_t>(b + 10), at<uint8_t>(b + 10 + n));
            break;
        }
        case 4: {
            uint32_t tbd = get32(b + 8);
            uint32_t data = get32(tbd), size = get32(tbd + 4) & 0x3FFF;
            sent.emplace_back(at<uint8_t>(data), at<uint8_t>(data + size));
            if (!txResults.empty()) {
                extra = txResults.front();
                txResults.pop_front();
            }
            ++counters[0];
            break;
        }
        default: break;
        }
        put16(b, uint16_t(C | OK | extra));
        // EL is tested before S: a block with both ends the chain. With neither, the unit goes
        // straight to the linked block and raises no cause.
        if (cmd & EL) {
            cuWaiting = false;
            cuState = cuIdle;
            causes |= CNA;
        } else if (cmd & S) {
            cuWaiting = false;
            cuState = cuSuspended;
            suspendedAt = b;
            causes |= CNA;
        } else {
            cuNext = get32(b + 4);
        }
    }
}

bool EeproChipModel::receive(const std::vector<uint8_t>& frame) {
    if (ruState != ruReady || (qemuDropsWithCrc && crcTransfer()))
        return false;
    std::vector<uint8_t> data = frame;
    if (crcTransfer())
        data.insert(data.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    uint32_t f = rfd;
    bool outOfRbds = false;
    if (!qemuDescriptorsOnly) {
        uint32_t given = get32(f + 8);
        // A frame descriptor without a buffer pointer of its own goes on with the buffer
        // descriptor after the last one used.
        if (given != noLink)
            rbd = given;
        size_t done = 0;
        while (done < data.size()) {
            uint16_t size = get16(rbd + 12);
            size_t n = data.size() - done;
            if (n > (size & 0x3FFFu))
                n = size & 0x3FFFu;
            memcpy(at<uint8_t>(get32(rbd + 8)), data.data() + done, n);
            done += n;
            // The byte count with 0x4000 for a filled buffer and 0x8000 on the frame's last: 1604
            // bytes in 1520-byte buffers give 0x45F0 and then 0xC054.
            put16(rbd, uint16_t(n | 0x4000 | (done == data.size() ? 0x8000 : 0)));
            if (size & 0x8000) {
                outOfRbds = true;
                break;
            }
            rbd = get32(rbd + 4);
        }
    }
    put16(f + 12, uint16_t(data.size() | 0xC000));
    put16(f, C | OK);
    causes |= FR;
    ++counters[9];
    rfd = get32(f + 4);
    // Buffers are checked first, so when both rings end with the same frame the state is ruNoRbds.
    if (outOfRbds) {
        ruState = ruNoRbds;
        causes |= RNR;
    } else if (get16(f + 2) & EL) {
        ruState = ruNoResources;
        causes |= RNR;
    }
    return true;
}

void EeproChipModel::eepromWrite(uint16_t value) {
    bool select = value & 0x02, clock = value & 0x01, in = value & 0x04;
    eeLast = value;
    // Dropping chip select abandons a command at any stage; the next one has to begin with a start
    // bit again.
    if (!select) {
        eeBits = -1;
        eeOutBit = -1;
        eeClockHigh = false;
        eeOut = false;
        return;
    }
    // Bits move on the rising clock edge only; a repeated write with the clock high shifts
    // nothing.
    if (clock && !eeClockHigh) {
        if (eeOutBit >= 0) {
            eeOut = eeWord >> eeOutBit & 1;
            --eeOutBit;
        } else if (eeBits < 0) {
            if (in) {
                eeBits = 0;
                eeShift = 0;
            }
        } else {
            eeShift = eeShift << 1 | (in ? 1 : 0);
            if (++eeBits == 8) {  // opcode (2 bits) and address (6 bits)
                // Opcode 2 is read. For word 5 the eight bits are 10 000101, or 0x85: the upper
                // two give 2, the lower six give 5.
                eeWord = (eeShift >> 6) == 2 ? eeprom[eeShift & 0x3F] : 0xFFFF;
                eeOut = false;    // the dummy zero
                eeOutBit = 15;
                eeBits = -1;
            }
        }
    }
    eeClockHigh = clock;
}
