/*
 * Answers BIOS far calls from modelled memory and configuration spaces, so the PCI code can run
 * without real firmware. biosFarCall passes a call to the current board, call tells the directory
 * from the PCI BIOS by the entry offset, and pciCall works on the registers. The buses are
 * segments: a bridge's segment becomes reachable once a bus number is written to its secondary-bus
 * register, so the order of the scan's writes matters here too. The edge/level ports are served
 * through HostedPorts.
 */
#include "prom/pcbios/tests/PciBoardModel.h"
#include <string.h>
#include "prom/pcbios/Bios32.h"
#include "prom/pcbios/PciBios.h"

PciBoardModel* PciBoardModel::current;

// The area covers 0xE0000 to 0xFFFFF. Bios32::area points at its data, so the vector must not be
// resized, and current holds just the board constructed last.
PciBoardModel::PciBoardModel() : area(0x20000, 0) {
    current = this;
    Bios32::area = area.data();
    HostedPorts::attach(0x4D0, 0x4D1, this);
}

PciBoardModel::~PciBoardModel() {
    HostedPorts::attach(0x4D0, 0x4D1, nullptr);
    current = nullptr;
}

void PciBoardModel::placeHeader(uint32_t physical, uint8_t revision, uint8_t length) {
    Bios32Header h{};
    h.signature = Bios32::signature;
    h.entry = directoryEntry;
    h.revision = revision;
    h.length = length;
    memcpy(at(physical), &h, sizeof h);
    uint8_t sum = 0;
    // The length counts 16-byte units; 0 is summed as one unit so that such a header still gets a
    // checksum.
    for (unsigned i = 0; i < 16u * (length ? length : 1); ++i)
        sum = uint8_t(sum + at(physical)[i]);
    // The checksum byte was 0 during the sum, so its negation brings the total to 0: a sum of 0x37
    // stores 0xC9.
    at(physical)[10] = uint8_t(-sum);
}

PciFunctionModel& PciBoardModel::addFunction(int segment, unsigned device, unsigned function, uint16_t vendor,
                                             uint16_t deviceId, uint32_t pciclass, uint8_t irq,
                                             uint8_t headerType) {
    PciFunctionModel f;
    f.segment = segment;
    f.devfn = uint8_t(device << 3 | function);
    memcpy(&f.config[0], &vendor, 2);
    memcpy(&f.config[2], &deviceId, 2);
    uint32_t classRevision = pciclass << 8 | 0x01;
    memcpy(&f.config[8], &classRevision, 4);
    f.config[0x0E] = headerType;
    f.config[0x3C] = irq;
    // The function is copied into the vector. The returned reference can dangle after a later add,
    // because the vector may move its elements.
    functions.push_back(f);
    return functions.back();
}

PciFunctionModel& PciBoardModel::addBridge(int segment, unsigned device, int behind) {
    // The secondary-bus register starts at 0, and find sends bus 0 to the root, so the segment
    // behind stays hidden until the scan numbers it.
    PciFunctionModel& f = addFunction(segment, device, 0, 0x1B36, 0x0001, 0x060400, 0, 0x01);
    f.behind = behind;
    return f;
}

uint32_t PciBoardModel::read(uint16_t port, int) { return edgeLevel[port - 0x4D0]; }
void PciBoardModel::write(uint16_t port, uint32_t value, int) { edgeLevel[port - 0x4D0] = uint8_t(value); }

PciFunctionModel* PciBoardModel::find(uint8_t bus, uint8_t devfn) {
    int segment = -1;
    if (bus == 0) {
        segment = 0;
    } else {
        // If several bridges carry the same number, the last one added wins.
        for (auto& f : functions)
            if (f.behind >= 0 && f.config[0x19] == bus)
                segment = f.behind;
    }
    if (segment < 0)
        return nullptr;
    for (auto& f : functions)
        if (f.segment == segment && f.devfn == devfn)
            return &f;
    return nullptr;
}

int PciBoardModel::pciCall(BiosRegisters* r) {
    uint16_t function = uint16_t(r->eax);
    // The status goes into bits 8 to 15 of eax, and the carry is returned as the result of the far
    // call.
    auto setStatus = [r](uint8_t status, int carry) {
        r->eax = (r->eax & 0xFFFF00FF) | uint32_t(status) << 8;
        return carry;
    };
    if (function == PciBios::installationCheck) {
        r->eax = 0x0001;
        r->ebx = 0x0210;
        r->ecx = 0;
        r->edx = PciBios::signature;
        return 0;
    }
    if (function == PciBios::findClass) {
        uint16_t index = uint16_t(r->esi);
        for (auto& f : functions) {
            uint32_t cls;
            memcpy(&cls, &f.config[8], 4);
            // The index drops only on a root-bus function of the wanted class, so index 1 finds
            // the second match.
            if ((cls >> 8) == (r->ecx & 0xFFFFFF) && f.segment == 0 && index-- == 0) {
                r->ebx = f.devfn;
                return setStatus(0, 0);
            }
        }
        return setStatus(PciBios::deviceNotFound, 1);
    }
    // Placed after the installation check and the class search, which therefore still succeed when
    // configuration access is set to fail.
    if (failConfigAccess)
        return setStatus(PciBios::badRegisterNumber, 1);
    uint8_t bus = uint8_t(r->ebx >> 8), devfn = uint8_t(r->ebx), reg = uint8_t(r->edi);
    PciFunctionModel* f = find(bus, devfn);
    int width = (function == PciBios::readByte || function == PciBios::writeByte)   ? 1
                : (function == PciBios::readWord || function == PciBios::writeWord) ? 2
                                                                                      : 4;
    if (function >= PciBios::readByte && function <= PciBios::readDword) {
        // Stays all ones when no function answers, which the scan takes for an empty slot.
        uint32_t value = 0xFFFFFFFF;
        if (reg == 0x00 && bus == 0)
            ++vendorReads[{0, devfn >> 3}];
        if (f)
            memcpy(&value, &f->config[reg], width);
        // Narrow reads replace just the low part of ecx: a word 0x8086 read into 0x12345678 gives
        // 0x12348086. Width 4 is handled apart because shifting a 32-bit value by 32 is undefined.
        r->ecx = width == 4 ? value : (r->ecx & ~((1u << (8 * width)) - 1)) | (value & ((1u << (8 * width)) - 1));
        return setStatus(0, 0);
    }
    if (function >= PciBios::writeByte && function <= PciBios::writeDword) {
        if (f) {
            uint32_t value = r->ecx;
            // Dropping bit 2 makes the scan's bus master probe read back 0 for this function.
            if (reg == 0x04 && !f->masterCapable)
                value &= ~0x04u;
            memcpy(&f->config[reg], &value, width);
        }
        return setStatus(0, 0);
    }
    return setStatus(PciBios::funcNotSupported, 1);
}

int PciBoardModel::call(const BiosFarPointer* entry, BiosRegisters* r) {
    if (entry->offset == directoryEntry) {
        if (r->eax != Bios32::pciService) {
            // An unknown service is a completed call with its refusal in eax, hence the result 0.
            r->eax = Bios32::serviceNotPresent;
            return 0;
        }
        r->eax = directoryCode;
        r->ebx = pciBase;
        r->ecx = 0x10000;
        r->edx = pciOffset;
        return 0;
    }
    // This sum is 0xF1230, the base and offset that the directory hands out above.
    if (entry->offset == pciBase + pciOffset)
        return pciCall(r);
    return 1;
}

extern "C" int biosFarCall(const BiosFarPointer* entry, BiosRegisters* regs) {
    // Without a board the result is 1, the same as for an unknown entry.
    return PciBoardModel::current ? PciBoardModel::current->call(entry, regs) : 1;
}
