/*
 * Turns a 128-byte serial ROM image into the driver's port objects. build checks the checksum,
 * makes one TulipDevice per listed controller and walks that controller's info leaf, which creates
 * its media descriptors. The first port carries the interrupt and, on the 21140 and 21142, a media
 * manager; later ports are given the first one instead. Objects come from the TulipMem pool, so a
 * null from TULIP_NEW is handled at each step.
 */
#include "prom/ether/tulip/TulipSrom.h"
#include <new>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/tulip/TulipDevice.h"
#include "prom/ether/tulip/TulipMedia.h"
#include "prom/ether/tulip/TulipMem.h"
#include "prom/ether/tulip/TulipRegisters.h"

using namespace Tulip;

namespace {
constexpr uint32_t crcPolynomial = 0xEDB88320;  // IEEE 802.3, bit-reversed

uint32_t maskFor(uint16_t device_id) {
    if (device_id == id21041 || device_id == id21140)
        return clearMask21140;
    if (device_id == id21142)
        return clearMask21143;
    return clearMaskOther;
}

TulipMediaManager* managerFor(TulipDevice* dev) {
    if (dev->device_id() == id21140)
        return TULIP_NEW(Tulip21140_MediaManager, dev);
    if (dev->device_id() == id21142)
        return TULIP_NEW(Tulip21142_MediaManager, dev);
    return nullptr;
}
}  // namespace

// Reflected CRC-32: bits go in lowest first, the register starts as all ones and is complemented
// at the end. Only the low 16 bits are kept.
uint16_t TulipSROM::crc(const uint8_t* image) {
    uint32_t c = 0xFFFFFFFF;
    for (unsigned i = 0; i < crcOffset; ++i) {
        c ^= image[i];
        for (int b = 0; b < 8; ++b)
            c = c & 1 ? (c >> 1) ^ crcPolynomial : c >> 1;
    }
    return uint16_t(~c);
}

TulipDevice* TulipSROM::build(uint32_t ioaddr, uint16_t device_id, int irq) {
    uint8_t* mac = head.stationAddress;
    Koral_driverPrintf("ethernetAddress = %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4],
                       mac[5]);
    uint16_t stored = uint16_t(raw[crcOffset] | raw[crcOffset + 1] << 8);
    // A mismatch is only reported. The check has to come before the loop below, which changes the
    // station address inside the image.
    if (stored != crc(raw))
        Koral_driverPrintf("SROM checksum %04x does not match %04x, contents used as they are\n", stored, crc(raw));
    uint32_t mask = maskFor(device_id);
    TulipDevice* first = TULIP_NEW(TulipDevice, ioaddr, device_id, mac, irq, mask, nullptr);
    if (!first)
        return nullptr;
    if (first->isPublished())
        first->setManager(managerFor(first));

    // A count of zero is taken as one controller. The limit is (128 - 26) / 3 = 34 entries, which
    // keeps the last leaf offset, at bytes 126 and 127, inside the image.
    unsigned count = head.controllerCount ? head.controllerCount : 1;
    unsigned fit = (bytes - controllerEntries) / controllerEntrySize;
    if (count > fit) {
        Koral_driverPrintf("SROM lists %d controllers, room for %d\n", count, fit);
        count = fit;
    }
    TulipDevice* dev = first;
    for (unsigned i = 0;; ++i) {
        // Entry i starts at byte 26 + 3 * i and holds its leaf offset, low byte first, in its
        // second and third bytes: for i = 1 that is bytes 30 and 31.
        unsigned entry = controllerEntries + controllerEntrySize * i;
        unsigned leaf = unsigned(raw[entry + 1] | raw[entry + 2] << 8);
        if (dev && dev->isPublished())
            TulipInfoLeaf(this, leaf, dev);
        if (i + 1 >= count)
            break;
        // Each further port's address is one higher in the last byte: 30 is followed by 31. There
        // is no carry, so FF goes to 00.
        ++mac[5];
        // Later ports get -1 for the interrupt and a pointer to the first port. If one cannot be
        // made, the loop still goes on to the next entry.
        dev = TULIP_NEW(TulipDevice, ioaddr, device_id, mac, -1, mask, first);
    }
    return first;
}

TulipInfoLeaf::TulipInfoLeaf(const TulipSROM* rom, unsigned leaf, TulipDevice* d) : dev(d), data(nullptr) {
    TulipSromCursor at = {rom->raw, leaf, TulipSROM::bytes};
    bool is21140 = d->device_id() == id21140;
    unsigned headBytes = is21140 ? 4 : 3;
    // The offset comes straight from the ROM and can be as high as 65535, so the head is checked
    // before any byte is read. On failure data stays null and both counts stay zero.
    if (!at.has(headBytes)) {
        Koral_driverPrintf("%s: SROM info leaf at %d lies outside the ROM\n", d->name(), leaf);
        return;
    }
    selectedConnectionType = at.word(0);
    if (is21140) {
        // On the 21140 byte 2 goes to the reset object and the media count moves to byte 3; the
        // other chips have the count at byte 2.
        if (auto* reset = TULIP_NEW(Tulip21140Rst, d, at.byte(2)))
            d->addMdRst(reset);
        mediaCount = at.byte(3);
    } else {
        mediaCount = at.byte(2);
    }
    at.pos += headBytes;
    data = rom->raw + at.pos;
    // A block that does not fit leaves the cursor past the end: the walk stops there.
    for (unsigned i = 0; i < mediaCount && at.pos <= at.end; ++i)
        if (TulipMediaDescriptor::create(at, d))
            ++created;
}
