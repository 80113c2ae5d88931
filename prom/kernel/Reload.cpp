/*
 * Resets the board by toggling the fast reset line and then commanding the keyboard controller,
 * repeating both until a reset happens.
 */
#include "prom/kernel/Reload.h"
#include "prom/kernel/BootAdm.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/PortIo.h"

void Reload() {
    Console::printf("Reloading....\n\n");
    for (;;) {
        for (unsigned i = 0; i < ResetPorts::fastResetToggles; ++i)
            outb(ResetPorts::fastReset, inb(ResetPorts::fastReset) ^ 1);
        // Bounded, so the command goes out even if the input buffer never empties.
        for (unsigned i = 0; i < ResetPorts::keyboardWaitReads; ++i)
            if (!(inb(ResetPorts::keyboardStatus) & 2))
                break;
        outb(ResetPorts::keyboardCommand, ResetPorts::pulseResetLine);
    }
}

void promReloadRequest(const char* text) { BootAdm::reloadRequest(text); }
