/*
 * Builds serial ROM images for the tests and runs the driver's own parsing on them against a chip
 * model. Pool and port table are global, so a bench clears both when it is made, and only one
 * should be live at a time.
 */
#include "prom/ether/tulip/tests/TulipBench.h"
#include <stdio.h>
#include <string.h>
#include "prom/ether/tulip/TulipMem.h"
#include "prom/ether/tulip/TulipSrom.h"

SromImage SromImage::with(const std::vector<uint8_t>& leaf, int controllers) {
    SromImage s;
    s.bytes[18] = 4;
    s.bytes[19] = uint8_t(controllers);
    const uint8_t mac[6] = {0x00, 0x00, 0xF8, 0x10, 0x20, 0x30};
    memcpy(&s.bytes[20], mac, 6);
    // Entry i has its leaf offset's low byte at 27 + 3 * i. The bound stops after five entries,
    // since a sixth would write at byte 42, into the leaf itself.
    for (int i = 0; i < controllers && 28 + 3 * i < 42; ++i)
        s.bytes[27 + 3 * i] = 30 + 3 * 4;  // every controller's leaf at byte 42
    // 84 bytes reach from 42 to 125; a longer leaf is cut so that the checksum bytes stay free.
    if (!leaf.empty())
        memcpy(&s.bytes[42], leaf.data(), leaf.size() < 84 ? leaf.size() : 84);
    return s.fixCrc();
}

SromImage& SromImage::fixCrc() {
    // Covers bytes 0 to 125, so it must be called again after any later edit to them.
    uint16_t crc = TulipSROM::crc(bytes.data());
    bytes[126] = uint8_t(crc);
    bytes[127] = uint8_t(crc >> 8);
    return *this;
}

std::vector<uint8_t> SromImage::fromFile(const std::string& name) {
    std::string path = std::string(TULIP_FIXTURES) + "/" + name;
    std::vector<uint8_t> data(128);
    FILE* f = fopen(path.c_str(), "rb");
    // A missing or short file gives an empty vector, not a partly filled image.
    if (!f || fread(data.data(), 1, data.size(), f) != data.size())
        data.clear();
    if (f)
        fclose(f);
    return data;
}

TulipBench::TulipBench(const std::vector<uint8_t>& srom, uint16_t id) : chip(srom), deviceId(id) {
    TulipMem::reset();
    for (auto& d : tulipKind.drvArray)
        d = nullptr;
    tulipKind.physAllocate = ethBenchAllocate;
}

TulipBench::~TulipBench() {
    for (auto& d : tulipKind.drvArray)
        d = nullptr;
}

TulipDevice* TulipBench::build(int irq) {
    // On the heap, so that the sanitizer sees any read past the image.
    rom = std::make_unique<TulipSROM>();
    // The model's ROM must hold at least 128 bytes.
    memcpy(rom->raw, chip.srom.data(), 128);
    port = rom->build(TulipChipModel::ioBase, deviceId, irq);
    return port;
}

// Returns null, with nothing started, when build makes no port.
TulipDevice* TulipBench::startedPort(int irq) {
    if (!build(irq))
        return nullptr;
    port->init();
    port->start();
    return port;
}

void TulipBench::phyLinkUp(uint16_t partner) {
    chip.phy.linkUp(partner);
    firePeriodic();
}
