// The seam on the board itself: volatile accesses of exact width, the PROM
// call with the service number in r11, and a jump into loaded code.
#include "switchtest/Hardware.h"
#include "switchtest/Monitor.h"

uint8_t hw_read8(uint32_t addr) { return *reinterpret_cast<volatile uint8_t*>(addr); }
uint16_t hw_read16(uint32_t addr) { return *reinterpret_cast<volatile uint16_t*>(addr); }
uint32_t hw_read32(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }
void hw_write8(uint32_t addr, uint8_t value) { *reinterpret_cast<volatile uint8_t*>(addr) = value; }
void hw_write16(uint32_t addr, uint16_t value) { *reinterpret_cast<volatile uint16_t*>(addr) = value; }
void hw_write32(uint32_t addr, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(addr) = value; }

uint32_t hw_prom_call(uint32_t entry, uint32_t number, uintptr_t arg)
{
    register uint32_t r3 asm("r3") = uint32_t(arg);
    register uint32_t r11 asm("r11") = number;
    asm volatile("mtctr %2\n\tbctrl"
                 : "+r"(r3), "+r"(r11)
                 : "r"(entry)
                 : "r0", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "ctr", "lr", "cr0", "cr1", "cr5", "cr6",
                   "cr7", "xer", "memory");
    return r3;
}

dtf_entry hw_code_at(uint32_t addr) { return reinterpret_cast<dtf_entry>(uintptr_t(addr)); }

void hw_delay_loop(uint32_t passes)
{
    for (volatile uint32_t n = 0; n < passes; n = n + 1) {
    }
}

uint32_t hw_read_immr()
{
    uint32_t value;
    asm volatile("mfspr %0, 638" : "=r"(value));
    return value;
}

// The boot PROM calls the monitor here as an ordinary function.
extern "C" int main() { return monitor_main(); }
