// The one seam between the PROM and 32-bit BIOS services: a far call through
// a 6-byte pointer {offset, code selector} with the general registers loaded
// from and stored back into a record. On the PC it is a few instructions of
// assembler; host tests link a BIOS model in its place.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct __attribute__((packed)) BiosFarPointer {
    uint32_t offset;
    uint16_t selector;
};
static_assert(sizeof(BiosFarPointer) == 6, "a far pointer is 6 bytes");

struct BiosRegisters {
    uint32_t eax, ebx, ecx, edx, esi, edi;
};
static_assert(sizeof(BiosRegisters) == 24 && offsetof(BiosRegisters, edi) == 20, "BiosRegisters layout");

namespace BiosCall {
constexpr uint16_t flatCodeSelector = 0x10;
}

extern "C" {
// Calls entry with the registers of `regs`, stores the registers the service
// returns back into it; the result is the carry flag (1: the service failed).
int biosFarCall(const BiosFarPointer* entry, BiosRegisters* regs);
}
