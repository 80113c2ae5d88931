// C side of the entry stubs until trap and IRQ dispatch are in the image:
// a trap is reported and resets the board, an IRQ is acknowledged and dropped.
#include "prom/kernel/Console.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/Reload.h"

extern "C" void unhandledTrap(unsigned vector) {
    Console::printf("No trap handler installed for trap id (dec): %d\n", vector);
    Reload();
}

extern "C" void unhandledIrq(unsigned line) {
    constexpr uint8_t endOfInterrupt = 0x20;
    if (line >= 8)
        outb(Exception::interrupt_2, endOfInterrupt);
    outb(Exception::interrupt_1, endOfInterrupt);
}

extern "C" void defaultInterrupt() {
    Console::printf("Interrupt with no installed interrupthandler taken.\n");
}
