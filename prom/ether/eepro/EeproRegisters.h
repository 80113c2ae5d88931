// The 8255x's system control block (SCB) registers, relative to the I/O base,
// and the command and status values this driver uses.
#pragma once
#include <stdint.h>

namespace Eepro {
// Registers.
constexpr uint16_t SCB_Status = 0;   // 16 bits
constexpr uint16_t SCB_Cmd = 2;      // 16 bits: command byte, interrupt control byte
constexpr uint16_t SCB_Pointer = 4;
constexpr uint16_t SCB_Port = 8;
constexpr uint16_t SCB_flash = 12;
constexpr uint16_t SCB_eeprom = 14;  // 16 bits
constexpr uint16_t SCB_CtrlMDI = 16;
constexpr uint16_t SCB_EarlyRx = 20;

// SCB commands.
constexpr uint16_t ruStart = 0x0001;
constexpr uint16_t ruAbort = 0x0004;
constexpr uint16_t cuStart = 0x0010;
constexpr uint16_t cuResume = 0x0020;
constexpr uint16_t cuLoadDumpAddress = 0x0040;
constexpr uint16_t cuLoadBaseMasked = 0x0160;
constexpr uint16_t ruLoadBaseMasked = 0x0106;
constexpr uint16_t cuDumpReset = 0x0070;
constexpr uint16_t interruptMask = 0x0100;

// SCB status: interrupt causes and the receive unit's state.
constexpr uint16_t statCX = 0x8000;
constexpr uint16_t statFR = 0x4000;
constexpr uint16_t statCNA = 0x2000;
constexpr uint16_t statRNR = 0x1000;
constexpr uint16_t statCauses = 0xFC00;
constexpr uint16_t ruStateMask = 0x3C;
constexpr uint16_t ruNoResources = 0x08;
constexpr uint16_t ruNoResourcesNoRbds = 0x28;

// Port command.
constexpr uint32_t portSoftwareReset = 0;

// EEPROM control bits (SCB_eeprom).
constexpr uint16_t eeClock = 0x01, eeChipSelect = 0x02, eeDataIn = 0x04, eeDataOut = 0x08, eeIdle = 0x4800;

// MDI control.
constexpr uint32_t mdiRead = 0x08000000, mdiWrite = 0x04000000, mdiReady = 0x10000000;
constexpr unsigned mdiRegShift = 16, mdiPhyShift = 21;
}  // namespace Eepro
