/*
 * Models the console UART as a port device whose characters leave at once. A data write stores the
 * character, then becameEmpty latches a transmitter-empty request and raises the line if that
 * interrupt is enabled. The handler's read of the identification register takes the request back,
 * and its next data write starts the cycle again.
 */
#include "platform/hosted/HostedUart.h"
#include <stdint.h>
#include <stdio.h>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"

namespace HostedUart {
namespace {

constexpr uint16_t base = 0x3F8;
constexpr unsigned line = 4;
constexpr uint8_t transmitterEmptyEnable = 0x02;
constexpr uint8_t causeTransmitterEmpty = 0x02;
constexpr uint8_t nothingPending = 0x01;
constexpr uint8_t lineStatusIdle = 0x60;  // holding register and shifter empty

class Uart : public HostedPorts::Device {
public:
    uint32_t read(uint16_t port, int) override {
        switch (port - base) {
        case 1: return ier;
        // With the interrupt disabled this answers nothing pending but keeps the latched request.
        case 2:
            // Reading the identification clears a transmitter-empty request.
            if (emptyPending && (ier & transmitterEmptyEnable)) {
                emptyPending = false;
                return causeTransmitterEmpty;
            }
            return nothingPending;
        case 5: return lineStatusIdle;
        default: return 0;
        }
    }
    void write(uint16_t port, uint32_t value, int) override {
        uint8_t byte = uint8_t(value);
        switch (port - base) {
        case 0:
            if (lcr & 0x80)
                return;  // divisor latch
            HostedPorts::consoleOutput().push_back(char(byte));
            if (HostedPorts::consoleEcho()) {
                fputc(byte, stdout);
                fflush(stdout);
            }
            becameEmpty();
            break;
        case 1: {
            if (lcr & 0x80)
                return;
            bool enabling = (byte & transmitterEmptyEnable) && !(ier & transmitterEmptyEnable);
            // Stored before becameEmpty, which tests the new value.
            ier = byte;
            if (enabling)
                becameEmpty();
            break;
        }
        case 3: lcr = byte; break;
        default: break;
        }
    }

private:
    void becameEmpty() {
        // Set before the line is raised, so a handler reading the identification finds its cause.
        emptyPending = true;
        if (ier & transmitterEmptyEnable)
            HostedBoard::raiseIrq(line);
    }
    uint8_t ier = 0;
    uint8_t lcr = 0;
    bool emptyPending = false;
} uart;

}  // namespace

void attach() {
    static bool attached;
    if (attached)
        return;
    attached = true;
    HostedPorts::attach(base, base + 7, &uart);
}

}  // namespace HostedUart
