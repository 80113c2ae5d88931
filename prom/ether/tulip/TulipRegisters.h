// Control and status registers of the DEC 21x4x ("Tulip") family: offsets
// from the I/O base and the bits this driver uses, named as in the data sheets.
#pragma once
#include <stdint.h>

namespace Tulip {

// CSRn lies at I/O base + 8 * n.
constexpr uint16_t csr(unsigned n) { return uint16_t(8 * n); }
constexpr uint16_t CSR0 = csr(0), CSR1 = csr(1), CSR2 = csr(2), CSR3 = csr(3), CSR4 = csr(4), CSR5 = csr(5),
                   CSR6 = csr(6), CSR7 = csr(7), CSR8 = csr(8), CSR9 = csr(9), CSR11 = csr(11),
                   CSR12 = csr(12), CSR13 = csr(13), CSR14 = csr(14), CSR15 = csr(15);

// CSR0: bus mode.
constexpr uint32_t busSoftwareReset = 0x1;
constexpr uint32_t busModeRunning = 0xA04800;  // read line, read multiple, 8-longword alignment, burst 8

// CSR1, CSR2: poll demands.
constexpr uint32_t pollDemand = 1;

// CSR5: status (write 1 to clear the interrupt bits).
constexpr uint32_t TI = 0x1;          // transmit interrupt
constexpr uint32_t TPS = 0x2;         // transmit process stopped
constexpr uint32_t TU = 0x4;          // transmit buffer unavailable
constexpr uint32_t LNP = 0x10;        // link pass (21142/21143)
constexpr uint32_t RI = 0x40;         // receive interrupt
constexpr uint32_t RU = 0x80;         // receive buffer unavailable
constexpr uint32_t RPS = 0x100;       // receive process stopped
constexpr uint32_t ETI = 0x400;       // early transmit
constexpr uint32_t LNF = 0x1000;      // link fail
constexpr uint32_t FBE = 0x2000;      // fatal bus error
constexpr uint32_t AIS = 0x8000;      // abnormal interrupt summary
constexpr uint32_t NIS = 0x10000;     // normal interrupt summary
constexpr uint32_t receiveState = 0xE0000;
constexpr uint32_t transmitState = 0x700000;
constexpr uint32_t LC = 0x08000000;   // link changed (21143)
constexpr uint32_t summaries = NIS | AIS;
constexpr uint32_t ackAllButRings = 0x0C01BB3A;  // all but TI, TU, RI, RU, ETI, ERI
constexpr uint32_t receiveEvents = RI | RU;

// clearIrqMask values by chip.
constexpr uint32_t clearMask21140 = 0x1FFFF;
constexpr uint32_t clearMask21143 = 0x0C01FFFF;
constexpr uint32_t clearMaskOther = 0xFFFFFFFF;

// CSR6: operation mode.
constexpr uint32_t SR = 0x2;          // start receive
constexpr uint32_t FD = 0x200;        // full duplex
constexpr uint32_t ST = 0x2000;       // start transmit
constexpr uint32_t TR = 0xC000;       // transmit threshold
constexpr uint32_t thresholdStep = 0x4000;
constexpr uint32_t PS = 0x40000;      // port select
constexpr uint32_t SF = 0x200000;     // store and forward
constexpr uint32_t TTM = 0x400000;
constexpr uint32_t PCS = 0x800000;
constexpr uint32_t SCR = 0x1000000;
constexpr uint32_t MBO = 0x2000000;   // must be one

// CSR7: interrupt enable.
constexpr uint32_t enableMii21140 = 0x1EFEF;
constexpr uint32_t ackMii21140 = 0x3FFEFEF;
constexpr uint32_t enable21143 = 0x0C01BBFF;
constexpr uint32_t ack21143Mii = 0x3FFFFFF;
constexpr uint32_t ack21143 = 0x0C01FFFF;
constexpr uint32_t enable21041 = 0x1FBFF;
constexpr uint32_t ack21041 = 0x3FFFBFF;

// CSR9: serial ROM and MII management.
constexpr uint32_t sromSelect = 0x0800;
constexpr uint32_t sromRead = 0x4000;
constexpr uint32_t sromChipSelect = 0x1;
constexpr uint32_t sromClock = 0x2;
constexpr uint32_t sromDataIn = 0x4;   // to the ROM
constexpr uint32_t sromDataOut = 0x8;  // from the ROM
constexpr uint32_t MDC = 0x10000;
constexpr uint32_t MDO = 0x20000;
constexpr uint32_t miiReadMode = 0x40000;
constexpr uint32_t MDI = 0x80000;

// CSR12 on the 21142/21143: SIA status.
constexpr uint32_t link100Fail = 0x2;
constexpr uint32_t link10Fail = 0x4;
constexpr uint32_t partnerNegotiable = 0x8000;

// Chip table rows (device ids after the vendor mapping).
enum chips { DC21040 = 0, DC21041 = 1, DC21140 = 2, DC21142 = 3, LC82C168 = 4, MX98713 = 5 };
constexpr uint16_t id21040 = 0x0002, id21041 = 0x0014, id21140 = 0x0009, id21142 = 0x0019, idPnic = 0x0168,
                   idPmac = 0x0200;

}  // namespace Tulip
