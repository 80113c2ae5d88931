// The PCI side of the Ethernet drivers' set-up: the Ethernet-class functions
// one at a time through the PC firmware (netboot: the "$PCI" entry's
// routines; minboot: its pcibios_* calls), and the command word and latency
// timer firmware may leave too low.
#pragma once
#include <stdint.h>

// minboot: false (with the message) when its pcibios_* calls have no PCI BIOS; netboot: true.
bool ethPciPresent();
// Memory the chips reach as bus masters (buffer blocks), on a 16-byte boundary.
void* ethPhysAllocate(uint32_t n);

struct EthPciFunction {
    uint8_t bus, devfn;
    uint16_t vendor, device;
    uint8_t irq;
    uint32_t ioaddr;  // the I/O base register with its two low bits cleared
};

// 0 with the Ethernet function of that index read, its I/O base from
// configuration register barReg; -1 past the last one or after a read error
// (its message printed): the scan ends.
int ethPciFind(unsigned index, uint8_t barReg, EthPciFunction* f);

struct EthPciFixes {
    uint8_t highestLowLatency;  // a latency timer up to this is raised
    uint8_t latencyClocks;      // to this
    void (*reportCommand)(uint16_t old, uint16_t now);
    void (*reportLatency)(uint8_t latency);
    bool bothPaths;             // netboot: written through the pcibios_* calls too, when they are set up
};

// I/O decoding and bus mastering on, the latency timer raised, each reported.
void ethPciEnable(const EthPciFunction& f, const EthPciFixes& fixes);
int ethPciWriteDword(const EthPciFunction& f, uint8_t reg, uint32_t value);
