// A PC's firmware and PCI buses as seen through the BIOS far call: a BIOS
// area holding a BIOS32 directory header, the directory's "$PCI" lookup and
// the PCI BIOS functions over modelled configuration spaces. Bridges decode
// the bus number programmed into their secondary-bus register.
#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include <vector>
#include "platform/hosted/HostedPorts.h"
#include "prom/pcbios/BiosFarCall.h"

struct PciFunctionModel {
    int segment = 0;       // which bus it sits on: 0 the root, else a bridge's `behind`
    uint8_t devfn = 0;
    uint8_t config[256] = {};
    bool masterCapable = true;
    int behind = -1;       // a bridge: the segment it leads to
};

class PciBoardModel : public HostedPorts::Device {
public:
    static constexpr uint32_t directoryEntry = 0xFD000;
    static constexpr uint32_t pciBase = 0xF0000;
    static constexpr uint32_t pciOffset = 0x1230;

    PciBoardModel();
    ~PciBoardModel() override;

    // Places a valid directory header at a physical address of the BIOS area.
    void placeHeader(uint32_t physical, uint8_t revision = 0, uint8_t length = 1);
    uint8_t* at(uint32_t physical) { return &area[physical - 0xE0000]; }

    PciFunctionModel& addFunction(int segment, unsigned device, unsigned function, uint16_t vendor,
                                  uint16_t deviceId, uint32_t pciclass, uint8_t irq, uint8_t headerType = 0);
    PciFunctionModel& addBridge(int segment, unsigned device, int behind);

    // HostedPorts::Device: the edge/level control registers.
    uint32_t read(uint16_t port, int width) override;
    void write(uint16_t port, uint32_t value, int width) override;

    int call(const BiosFarPointer* entry, BiosRegisters* r);

    std::vector<uint8_t> area;
    std::vector<PciFunctionModel> functions;
    uint8_t edgeLevel[2] = {};
    uint8_t directoryCode = 0;        // AL of the "$PCI" lookup
    bool failConfigAccess = false;    // every configuration call returns with carry
    std::map<std::pair<int, int>, int> vendorReads;  // (0, device) -> functions of bus 0 looked at

    static PciBoardModel* current;

private:
    PciFunctionModel* find(uint8_t bus, uint8_t devfn);
    int pciCall(BiosRegisters* r);
};
