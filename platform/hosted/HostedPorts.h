// The hosted board's I/O port space: PROM code's in/out calls land here.
// The console UART's output is captured (and echoed when asked), a reset
// through port 0x92 or the keyboard controller ends the process with
// resetExitCode, and tests attach models of further devices.
#pragma once
#include <stdint.h>
#include <string>

namespace HostedPorts {

constexpr int resetExitCode = 86;

class Device {
public:
    virtual ~Device() = default;
    virtual uint32_t read(uint16_t port, int width) = 0;
    virtual void write(uint16_t port, uint32_t value, int width) = 0;
};

// Routes ports first..last to `device` (null detaches); later ranges win.
void attach(uint16_t first, uint16_t last, Device* device);
// Everything the PROM wrote to the console UART (0x3F8) since the last clear.
std::string& consoleOutput();
void setConsoleEcho(bool echo);
bool consoleEcho();
// Every port write, in order, as (port, value) pairs, when recording.
void recordWrites(bool on);
struct PortWrite {
    uint16_t port;
    uint32_t value;
};
const PortWrite* writes(size_t* count);
void clearWrites();

}  // namespace HostedPorts
