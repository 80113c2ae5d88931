// Board reset: the end of every fatal request of the PROM.
#pragma once

namespace ResetPorts {
constexpr unsigned short fastReset = 0x92;        // bit 0: fast reset line
constexpr unsigned short keyboardStatus = 0x64;   // bit 1: input buffer full
constexpr unsigned short keyboardCommand = 0x64;
constexpr unsigned char pulseResetLine = 0xFE;
constexpr unsigned fastResetToggles = 4096;
constexpr unsigned keyboardWaitReads = 4096;
}

// Prints "Reloading....\n\n" and resets the board; does not return.
[[noreturn]] void Reload();
// The kernel's own reload requests: BootAdm::reloadRequest(text); does not return.
[[noreturn]] void promReloadRequest(const char* text);
