// The serial ROM's media blocks and reset sequences.
#include <new>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/tulip/TulipDevice.h"
#include "prom/ether/tulip/TulipMedia.h"
#include "prom/ether/tulip/TulipMem.h"
#include "prom/ether/tulip/TulipRegisters.h"
#include "prom/kernel/PortIo.h"

using namespace Tulip;
using namespace TulipMedia;

namespace {
constexpr uint8_t extendedBlock = 0x80;
// A 21041 block's leading byte and a type 2 block's code byte hold the media code in bits 0-5 and
// the extension flag in bit 6, so 0x44 is code 4 followed by its own SIA words.
constexpr uint8_t mediaCodeMask = 0x3F;
constexpr uint8_t siaExtension = 0x40;
constexpr uint8_t lengthMask = 0x7F;

// Command word bits of the plain-media blocks.
constexpr uint16_t cmdPS = 0x1, cmdTTM = 0x10, cmdPCS = 0x20, cmdSCR = 0x40;
// Moves each named command bit to its CSR6 position and drops the rest: 0x61 gives SCR, PCS and
// PS.
uint32_t commandCsr6(uint16_t command) {
    return (command & cmdSCR ? SCR : 0) | (command & cmdPCS ? PCS : 0) | (command & cmdTTM ? TTM : 0) |
           (command & cmdPS ? PS : 0);
}

// The rows below are indexed by media code, so their order matters: code 5 picks the sixth row,
// 100BASE-TX full duplex. A mode of zero marks a medium offered without a mode value.
struct MediaCode {
    unsigned transceiver;
    unsigned capability;
    uint32_t mode;
};
// 21140 media codes 0-6.
constexpr MediaCode codes21140[] = {{serialInterface, cap10BaseT, mode10T},
                                    {serialInterface, cap10Base2, 0},
                                    {serialInterface, capAUI, 0},
                                    {symbolInterface, cap100BaseTx, mode100Tx},
                                    {serialInterface, cap10BaseTFD, mode10TFD},
                                    {symbolInterface, cap100BaseTxFD, mode100TxFD},
                                    {symbolInterface, cap100BaseT4, 0}};

// Serial-interface defaults by media code (0 10BASE-T, 1 10BASE2, 2 AUI, 4 10BASE-T FD).
struct SiaDefaults {
    uint8_t code;
    // CSR13 and CSR14 have one column per chip, because the 21041 and the 21142 take different
    // words for the same medium; CSR15 is shared.
    uint16_t csr13_21041, csr13_21142, csr14_21041, csr14_21142, csr15;
    bool fullDuplex;
};
constexpr SiaDefaults siaDefaults[] = {{0, 0xEF01, 0x0001, 0x7F3F, 0x7F3F, 0x0008, false},
                                       {1, 0xEF09, 0x0009, 0x0705, 0x4705, 0x0006, false},
                                       {2, 0xEF09, 0x0009, 0x0705, 0x4705, 0x000E, false},
                                       {4, 0xEF01, 0x0001, 0x7F3D, 0x7F3D, 0x0008, true}};
// Searches by code, not by index, since code 3 has no row. Callers must handle null; both
// constructors that use this then leave the SIA words at zero.
const SiaDefaults* siaDefaultsOf(uint8_t code) {
    for (const SiaDefaults& d : siaDefaults)
        if (d.code == code)
            return &d;
    Koral_driverPrintf("Grruuuuuuuuuuuuuuk\n");
    return nullptr;
}

inline void twoDelays() {
    ioDelay();
    ioDelay();
}

// Returns a typed null so that create() can report and leave in one statement. The caller's cursor
// is already past the end by then.
TulipMediaDescriptor* overran(TulipDevice* dev) {
    Koral_driverPrintf("%s: SROM media blocks run past the ROM\n", dev->name());
    return nullptr;
}

// A view of one block: its bytes from the cursor on, no further than its own length.
TulipSromCursor blockView(const TulipSromCursor& at, unsigned size) { return {at.rom, at.pos, at.pos + size}; }
}  // namespace

TulipMediaReset::TulipMediaReset(TulipDevice* d) : dev(d), ioaddr(d->ioaddr()) {}

// Copies the bytes, so the ROM buffer is not needed afterwards. A longer sequence is cut at
// maxBytes before the count is narrowed to a byte; a count of zero empties the sequence.
void Tulip21140Rst::setSequence(const uint8_t* bytes, unsigned count) {
    length = uint8_t(count > maxBytes ? maxBytes : count);
    for (unsigned i = 0; i < length; ++i)
        sequence[i] = bytes[i];
}

void Tulip21140Rst::reset() {
    // On the 21140, a CSR12 write with bit 8 set selects pin directions. The sequence bytes leave
    // bit 8 clear and so drive the pins, which is why this write comes first.
    dev->setCsr(CSR12, mask | 0x100u);
    for (unsigned i = 0; i < length; ++i)
        dev->setCsr(CSR12, sequence[i]);
}

// Word i is read at byte offset 2 * i of the view, so the caller must have checked that 2 * count
// bytes are there. Words beyond maxWords are dropped.
Tulip21143Rst::Tulip21143Rst(TulipDevice* d, const TulipSromCursor& words, unsigned count) : TulipMediaReset(d) {
    length = uint8_t(count > maxWords ? maxWords : count);
    for (unsigned i = 0; i < length; ++i)
        sequence[i] = words.word(2 * i);
}

// Each word goes to the upper half of CSR15 and the low half is written as zero, so low-half SIA
// settings have to be written after this.
void Tulip21143Rst::reset() {
    for (unsigned i = 0; i < length; ++i)
        dev->setCsr(CSR15, uint32_t(sequence[i]) << 16);
}

TulipMediaDescriptor::TulipMediaDescriptor(TulipDevice* d)
    : dev(d), ioaddr(d->ioaddr()), myMediaManager(d->manager()) {}

// Registers this descriptor with the media manager, if the device had one at construction. A zero
// capability registers the transceiver kind alone.
void TulipMediaDescriptor::offer(unsigned transceiver, unsigned capability) {
    if (!myMediaManager)
        return;
    if (capability)
        myMediaManager->addCap(capability, this);
    myMediaManager->addTransceiver(transceiver, this);
}

// Writes both general-purpose words to the upper half of CSR15, control before data. The low half
// is read once and repeated in both writes, so the SIA settings there survive.
void TulipMediaDescriptor::writeGpWords(uint16_t control, uint16_t data, bool delayBetween) {
    uint32_t low = dev->csr(CSR15) & 0xFFFF;
    dev->setCsr(CSR15, uint32_t(control) << 16 | low);
    if (delayBetween)
        twoDelays();
    dev->setCsr(CSR15, uint32_t(data) << 16 | low);
}

// One MDC cycle on CSR9 with the given MDO or read-mode bits.
void TulipMediaDescriptor::mdioClock(uint32_t bits) {
    dev->setCsr(CSR9, bits);
    twoDelays();
    dev->setCsr(CSR9, bits | MDC);
    twoDelays();
}

// 33 preamble ones, then `count` bits of `frame` from the top.
void TulipMediaDescriptor::mdioSend(uint32_t frame, int count) {
    // The management frame may only start after at least 32 ones, which let the PHY synchronise.
    for (int i = 0; i < 33; ++i)
        mdioClock(MDO);
    for (int bit = count - 1; bit >= 0; --bit)
        mdioClock(frame >> bit & 1 ? MDO : 0);
}

uint16_t TulipMediaDescriptor::mdio_read(unsigned reg) {
    // The 16 bits are two more ones, start 01, read opcode 10, five PHY bits and five register
    // bits. PHY 1, register 1 gives 0xD821.
    mdioSend((0x3D800u | physIx << 5 | (reg & 0x1F)) & 0xFFFF, 16);
    uint32_t bits = 0;
    for (int i = 0; i < 19; ++i) {
        dev->setCsr(CSR9, miiReadMode);
        twoDelays();
        // The line is sampled while MDC is low, before the rising edge makes the PHY move to its
        // next bit.
        bits = bits << 1 | (dev->csr(CSR9) & MDI ? 1 : 0);
        dev->setCsr(CSR9, miiReadMode | MDC);
        twoDelays();
    }
    // Of the 19 samples, the shift drops the last one and the cast drops the first two, which
    // belong to the turnaround. The 16 data bits remain.
    return uint16_t(bits >> 1);
}

void TulipMediaDescriptor::mdio_write(unsigned reg, uint16_t value) {
    // Start 01, write opcode 01, PHY, register, turnaround 10, then the data. PHY 1, register 0,
    // value 0x8000 gives 0x50828000.
    mdioSend(0x50020000u | physIx << 23 | (reg & 0x1F) << 18 | value, 32);
    // Two clocks in read mode end the frame with the host no longer driving the line.
    mdioClock(miiReadMode);
    mdioClock(miiReadMode);
}

// Probes addresses upwards and leaves physIx at the first PHY that answers, so later reads and
// writes go to it. With no answer physIx returns to 0 and the result is -1.
int TulipMediaDescriptor::findPhy() {
    for (unsigned phy = 0; phy < 32; ++phy) {
        physIx = phy;
        uint16_t status = mdio_read(1);
        // An undriven line reads as all ones, and a real status register has capability bits set,
        // so neither value counts as a PHY.
        if (status != 0xFFFF && status != 0)
            return int(phy);
    }
    physIx = 0;
    return -1;
}

// Builds the object for the block at the cursor and moves the cursor to the next block. Null does
// not mean the end of the walk: reset blocks, unknown types and rejected blocks also return null
// with the cursor advanced. Only the cursor position tells the caller whether to go on.
TulipMediaDescriptor* TulipMediaDescriptor::create(TulipSromCursor& at, TulipDevice* dev) {
    TulipSromCursor start = at;
    at.pos = at.end + 1;  // a block that does not fit ends the walk
    if (!start.has(1)) {
        Koral_driverPrintf("%s: SROM media blocks run past the ROM\n", dev->name());
        return nullptr;
    }
    uint8_t first = start.byte(0);
    uint16_t id = dev->device_id();
    if (id == id21041) {
        // The code byte alone, or the code byte and three 16-bit SIA words.
        unsigned size = first & siaExtension ? 7 : 1;
        if (!start.has(size))
            return overran(dev);
        at.pos = start.pos + size;
        TulipMediaDescriptor* d = TULIP_NEW(TulipMd_21041, dev, blockView(start, size));
        if (d)
            dev->addMedia(d);
        return d;
    }
    if (id != id21140 && id != id21142) {
        Koral_driverPrintf("TulipMediaDescriptor::create: Unhandled device_id %x\n", id);
        return nullptr;
    }
    // Without bit 7 this is a compact block of fixed size: code, GP byte and a command word, with
    // no length or type byte.
    if (id == id21140 && !(first & extendedBlock)) {
        if (!start.has(4))
            return overran(dev);
        at.pos = start.pos + 4;
        TulipMediaDescriptor* d =
            TULIP_NEW(TulipMdCf_21140, dev, uint8_t(first & mediaCodeMask), start.byte(1), start.word(2), true);
        if (d)
            dev->addMedia(d);
        return d;
    }
    // Extended blocks: a length byte (bits 0-6 count the bytes that follow) and a type.
    unsigned size = (first & lengthMask) + 1u;
    // A size of 1 would leave no room for the type byte read below. A first byte of 0x86 gives
    // size 7.
    if (size < 2 || !start.has(size))
        return overran(dev);
    // The cursor moves before the type is looked at, so an unknown type is skipped by its length
    // and the walk continues.
    at.pos = start.pos + size;
    TulipSromCursor block = blockView(start, size);
    uint8_t type = block.byte(1);
    TulipMediaDescriptor* d = nullptr;
    bool known = true;
    if (id == id21140) {
        switch (type) {
        case 0:
            if (block.has(6))
                d = TULIP_NEW(TulipMdCf_21140, dev, uint8_t(block.byte(2) & lengthMask), block.byte(3),
                              block.word(4), false);
            break;
        case 1:
            d = TULIP_NEW(TulipMdEfT1_21140, dev, block, size);
            break;
        case 5:
            // The count must be inside the block before it is read, and then the bytes it
            // announces: a count of 4 needs 7 bytes.
            if (block.has(3) && block.has(3u + block.byte(2))) {
                auto* reset = static_cast<Tulip21140Rst*>(dev->mdRst());
                // The 21140 reset object already exists and is refilled, whereas the 21142 branch
                // makes a new one from each reset block.
                if (reset)
                    reset->setSequence(&block.rom[block.pos + 3], block.byte(2));
            }
            return nullptr;
        default:
            known = false;
            Koral_driverPrintf("TulipMdEf::create: Unhandled mediaBlock, format=%x\n", type);
        }
    } else {
        switch (type) {
        case 2:
            d = TULIP_NEW(TulipMdEfT2_21142, dev, block, size);
            break;
        case 3:
            d = TULIP_NEW(TulipMdEfT3_21142, dev, block, size);
            break;
        case 4:
            // The type 4 constructor makes no length check of its own and reads up to byte 8.
            if (block.has(9))
                d = TULIP_NEW(TulipMdEfT4_21143, dev, block, size);
            break;
        case 5:
            // Counts words here, not bytes: a count of 2 needs 7 bytes.
            if (block.has(3) && block.has(3u + 2u * block.byte(2))) {
                TulipSromCursor words = {block.rom, block.pos + 3, block.end};
                if (auto* reset = TULIP_NEW(Tulip21143Rst, dev, words, block.byte(2)))
                    dev->addMdRst(reset);
            }
            return nullptr;
        default:
            known = false;
            Koral_driverPrintf("TulipMdEf_21142::create: Unhandled mediaBlock, format=%x\n", type);
        }
    }
    if (!d && known)
        Koral_driverPrintf("%s: media block of type %d does not fit its length, ignored\n", dev->name(), type);
    if (d)
        dev->addMedia(d);
    return d;
}

// 21041.
TulipMd_21041::TulipMd_21041(TulipDevice* d, const TulipSromCursor& at) : TulipMediaDescriptor(d) {
    uint8_t first = at.byte(0);
    uint8_t code = first & mediaCodeMask;
    extended = first & siaExtension;
    bool fullDuplex = false;
    const SiaDefaults* def = siaDefaultsOf(code);
    if (extended) {
        sia[0] = at.word(1);
        sia[1] = at.word(3);
        sia[2] = at.word(5);
        fullDuplex = code == 4;
    } else if (def) {
        sia[0] = def->csr13_21041;
        sia[1] = def->csr14_21041;
        sia[2] = def->csr15;
        fullDuplex = def->fullDuplex;
    } else {
        sia[0] = sia[1] = sia[2] = 0;
    }
    csr6 = 0x80020000u | (fullDuplex ? FD : 0);
}

void TulipMd_21041::start() {
    dev->setCsr(CSR7, enable21041);
    dev->setCsr(CSR5, ack21041);
    // CSR13 stays zero, holding the SIA in reset, while CSR14 and CSR15 change; its working value
    // goes in last.
    dev->setCsr(CSR13, 0);
    dev->setCsr(CSR14, sia[1]);
    dev->setCsr(CSR15, sia[2]);
    dev->setCsr(CSR13, sia[0]);
    dev->setCsr(CSR6, csr6);
}

// 21140 compact and type 0.
TulipMdCf_21140::TulipMdCf_21140(TulipDevice* d, uint8_t code, uint8_t gp, uint16_t command, bool isCompact)
    : TulipMII21140(d), gpData(gp), compact(isCompact) {
    csr6 = MBO | commandCsr6(command) | (code == 4 || code == 5 || code == 8 ? FD : 0);
    // A compact block may stand on a board with a PHY. If one attaches, the plain medium is not
    // offered and start() takes the MII path.
    if (compact && attachPhy())
        return;
    if (code < sizeof codes21140 / sizeof codes21140[0]) {
        mode = codes21140[code].mode;
        offer(codes21140[code].transceiver, codes21140[code].capability);
    } else if (compact) {
        Koral_driverPrintf("%s: Unhandled CF media, mediacode = %x\n", d->name(), code);
    } else {
        Koral_driverPrintf("%s: Unhandled EFT0 media, mediacode = %x\n", d->name(), code);
    }
}

void TulipMdCf_21140::start() {
    if (hasMii) {
        startMII(0);
        return;
    }
    dev->setCsr(CSR7, enableMii21140);
    dev->setCsr(CSR5, ackMii21140);
    // The GP byte goes out before CSR6 for a type 0 block and after it for a compact one; keep
    // both orders.
    if (!compact)
        dev->setCsr(CSR12, gpData);
    dev->setCsr(CSR6, csr6);
    if (compact)
        dev->setCsr(CSR12, gpData);
}

void TulipMdCf_21140::transceiverReset() { dev->setCsr(CSR12, gpData); }

namespace {
constexpr TulipMII::SpeedModes modes21140 = {{0x024C0200, 0x024C0000, 0x020C0200, 0x020C0000}, 0x020C0000,
                                             enableMii21140, ackMii21140};
constexpr TulipMII::SpeedModes modes21142 = {{0x824E0200, 0x824E0000, 0x820E0200, 0x820E0000}, 0x820E0000,
                                             enable21143, ack21143Mii};
}  // namespace

void TulipMII21140::linkUp(int speed, bool fullDuplex, bool) {
    // When negotiation gives this value instead of a speed, the manager times the chip's own clock
    // to find it.
    if (speed == speedGruuk_e && myMediaManager)
        speed = myMediaManager->meassureSpeed();
    runNegotiated(modes21140, speed, fullDuplex);
}

// 21140 type 1: PHY number, GP bytes, reset bytes, then four capability words.
TulipMdEfT1_21140::TulipMdEfT1_21140(TulipDevice* d, const TulipSromCursor& at, unsigned size)
    : TulipMII21140(d), blockSize(size) {
    // Each test covers the count byte that the next one reads, so the order matters. With n = 2
    // and m = 1, m sits at byte 6, its data at byte 7, and 8 bytes are needed.
    if (!at.has(4) || !at.has(5u + at.byte(3)) || !at.has(5u + at.byte(3) + at.byte(4u + at.byte(3)))) {
        Koral_driverPrintf("%s: MII block longer than its length, ignored\n", d->name());
        return;
    }
    unsigned n = at.byte(3);
    unsigned m = at.byte(4 + n);
    gpLength = uint8_t(n > Tulip21140Rst::maxBytes ? Tulip21140Rst::maxBytes : n);
    for (unsigned i = 0; i < gpLength; ++i)
        gp[i] = at.byte(4 + i);
    // Runs even when m is zero, which empties a sequence set by an earlier block.
    if (auto* reset = static_cast<Tulip21140Rst*>(d->mdRst()))
        reset->setSequence(&at.rom[at.pos + 5 + n], m);
    attachPhy();
}

// The reset sequence runs before the GP bytes, so the pins end at the last GP value.
void TulipMdEfT1_21140::transceiverReset() {
    if (auto* reset = static_cast<Tulip21140Rst*>(dev->mdRst()))
        reset->reset();
    for (unsigned i = 0; i < gpLength; ++i)
        dev->setCsr(CSR12, gp[i]);
}


// 21142 type 2: media code and optional SIA words, then the GP control and data words.
TulipMdEfT2_21142::TulipMdEfT2_21142(TulipDevice* d, const TulipSromCursor& at, unsigned size)
    : TulipMediaDescriptor(d), blockSize(size), gpControl(0), gpData(0) {
    // A block too short for a code byte reads as 0xFF. That sets the extension flag, so the check
    // for 13 bytes below fails and the block is rejected.
    uint8_t first = at.has(3) ? at.byte(2) : 0xFF;
    uint8_t code = first & mediaCodeMask;
    bool extension = first & siaExtension;
    // Three SIA words of two bytes each push the GP words from byte 3 to byte 9.
    unsigned gpAt = extension ? 9 : 3;
    sia[0] = sia[1] = sia[2] = 0;
    csr6 = 0x82420000;
    // A rejected block still leaves a descriptor behind, but one that offers nothing to the
    // manager.
    if (!at.has(gpAt + 4)) {
        Koral_driverPrintf("%s: serial-interface block longer than its length, ignored\n", d->name());
        return;
    }
    bool fullDuplex = code == 4;
    if (extension) {
        sia[0] = at.word(3);
        sia[1] = at.word(5);
        sia[2] = at.word(7);
    } else if (const SiaDefaults* def = siaDefaultsOf(code)) {
        sia[0] = def->csr13_21142;
        sia[1] = def->csr14_21142;
        sia[2] = def->csr15;
    }
    gpControl = at.word(gpAt);
    gpData = at.word(gpAt + 2);
    csr6 |= fullDuplex ? FD : 0;
    static constexpr uint8_t caps[] = {cap10BaseT, cap10Base2, capAUI, 0, cap10BaseTFD};
    if (code < sizeof caps) {
        mode = code == 0 ? mode10T : code == 4 ? mode10TFD : 0;
        offer(serialInterface, caps[code]);
    }
}

void TulipMdEfT2_21142::start() {
    dev->setCsr(CSR7, enable21143);
    dev->setCsr(CSR5, ack21143Mii);
    dev->setCsr(CSR13, 0);
    dev->setCsr(CSR14, sia[1]);
    // Only the low half belongs to the SIA; the GP port in the upper half is kept until
    // writeGpWords() below.
    dev->setCsr(CSR15, (dev->csr(CSR15) & 0xFFFF0000) | sia[2]);
    dev->setCsr(CSR13, sia[0]);
    writeGpWords(gpControl, gpData, false);
    dev->setCsr(CSR6, csr6);
}

// 21142 type 3: PHY number, GP words, reset words, capability words, MII interrupt byte.
TulipMdEfT3_21142::TulipMdEfT3_21142(TulipDevice* d, const TulipSromCursor& at, unsigned size)
    : TulipMII(d), blockSize(size) {
    // As in type 1, each test covers the next count, but the entries are words. With n = 1 and m =
    // 2, m sits at byte 6, its words start at byte 7, and 11 bytes are needed.
    if (!at.has(4) || !at.has(5u + 2u * at.byte(3)) ||
        !at.has(5u + 2u * at.byte(3) + 2u * at.byte(4u + 2u * at.byte(3)))) {
        Koral_driverPrintf("%s: MII block longer than its length, ignored\n", d->name());
        return;
    }
    unsigned n = at.byte(3);
    unsigned m = at.byte(4 + 2 * n);
    gpLength = uint8_t(n > Tulip21143Rst::maxWords ? Tulip21143Rst::maxWords : n);
    for (unsigned i = 0; i < gpLength; ++i)
        gp[i] = at.word(4 + 2 * i);
    // Unlike type 1, an empty reset list leaves the device's present reset object alone.
    if (m) {
        TulipSromCursor words = {at.rom, at.pos + 5 + 2 * n, at.end};
        if (auto* reset = TULIP_NEW(Tulip21143Rst, d, words, m))
            d->addMdRst(reset);
    }
    attachPhy();
}

void TulipMdEfT3_21142::transceiverReset() {
    dev->setCsr(CSR13, 0);
    dev->setCsr(CSR14, 0);
    dev->setCsr(CSR15, 8);
    dev->setCsr(CSR13, 0);
    // Read after the SIA has been set up, so that every GP write repeats those low bits.
    uint32_t low = dev->csr(CSR15) & 0xFFFF;
    for (unsigned i = 0; i < gpLength; ++i)
        dev->setCsr(CSR15, uint32_t(gp[i]) << 16 | low);
}

// An unknown speed is only reported; it is still passed on to runNegotiated().
void TulipMdEfT3_21142::linkUp(int speed, bool fullDuplex, bool) {
    if (speed != speed10_e && speed != speed100_e)
        Koral_driverPrintf("MII auto negotiation: returned no speed\n");
    runNegotiated(modes21142, speed, fullDuplex);
}

// 21143 type 4: media code, GP control and data words, command word.
TulipMdEfT4_21143::TulipMdEfT4_21143(TulipDevice* d, const TulipSromCursor& at, unsigned size)
    : TulipMediaDescriptor(d), blockSize(size) {
    uint8_t code = at.byte(2) & mediaCodeMask;
    gpControl = at.word(3);
    gpData = at.word(5);
    csr6 = 0x820A0000u | commandCsr6(at.word(7)) | (code == 5 ? FD : 0);
    static constexpr unsigned caps[] = {0, 0, 0, cap100BaseTx, 0, cap100BaseTxFD, cap100BaseT4, cap100BaseFx,
                                        cap100BaseFxFD};
    // Codes with a zero entry, such as the serial ones, are built but not offered. Only codes 3
    // and 5 get a mode value.
    if (code < sizeof caps / sizeof caps[0] && caps[code]) {
        mode = code == 3 ? mode100Tx : code == 5 ? mode100TxFD : 0;
        offer(symbolInterface, caps[code]);
    }
}

void TulipMdEfT4_21143::start() {
    dev->setCsr(CSR7, enable21143);
    dev->setCsr(CSR5, ack21143);
    dev->setCsr(CSR13, 0);
    dev->setCsr(CSR14, 0);
    // The SIA is shut down with CSR13 and CSR14 at zero, and just the low half of CSR15 is
    // replaced so the GP pins do not change yet.
    dev->setCsr(CSR15, (dev->csr(CSR15) & 0xFFFF0000) | 8);
    // The delay leaves time between the control word and the data word.
    writeGpWords(gpControl, gpData, true);
    dev->setCsr(CSR6, csr6);
}
