#pragma once

// Which switch chip an EEPROM image is for. The generator treats every mode
// other than Quad as Octal; only the decoder tells DirectWrite apart.
enum ChipMode : int {
    Quad = 0,         // GT48300
    Octal = 1,        // GT48302, the mode at start
    DirectWrite = -1, // no cross-bar: registers written directly
};

// Registers of the chip's indirect ("LW") write pair.
struct IndirectRegisters {
    unsigned data;
    unsigned target;
};

constexpr IndirectRegisters quadIndirect{0x0754, 0x0764};
constexpr IndirectRegisters octalIndirect{0x078C, 0x079C};

constexpr IndirectRegisters IndirectRegistersFor(ChipMode mode)
{
    return mode == Quad ? quadIndirect : octalIndirect;
}
