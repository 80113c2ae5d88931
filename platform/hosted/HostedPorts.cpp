/*
 * Routes each port access to the attached device covering the port, or to built-in answers for the
 * console UART, port 0x92 and port 0x64. The C functions at the end fix the access width and pass
 * through portRead or portWrite, which ask find for a device first. Captured console text, the
 * write log and the port 0x92 latch are shared by the whole process.
 */
#include "platform/hosted/HostedPorts.h"
#include <stdio.h>
#include <unistd.h>
#include <vector>

namespace HostedPorts {
namespace {

struct Range {
    uint16_t first, last;
    Device* device;
};

// A function-local static, so an attach made during another file's static initialization still
// finds a constructed vector.
std::vector<Range>& ranges() {
    static std::vector<Range> r;
    return r;
}
std::string console;
bool echo;
bool recording;
std::vector<PortWrite> writeLog;
uint8_t fastResetLatch;

constexpr uint16_t consoleData = 0x3F8;
constexpr uint16_t consoleLineStatus = 0x3FD;

// Searches newest first. A matching entry with a null device ends the search too, so it uncovers
// the built-in ports, not an older overlapping range.
Device* find(uint16_t port) {
    auto& r = ranges();
    for (auto it = r.rbegin(); it != r.rend(); ++it)
        if (port >= it->first && port <= it->last)
            return it->device;
    return nullptr;
}

// _exit skips stdio's own flushing, so buffered output would be lost without the fflush.
[[noreturn]] void reset() {
    fflush(stdout);
    _exit(resetExitCode);
}

uint32_t portRead(uint16_t port, int width) {
    if (Device* d = find(port))
        return d->read(port, width);
    if (port == consoleLineStatus)
        return 0x60;  // transmitter empty, nothing received
    if (port == 0x92)
        return fastResetLatch;
    if (port == 0x64)
        return 0;
    return width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF;
}

void portWrite(uint16_t port, uint32_t value, int width) {
    // Logged before routing, so writes that a device takes or that end in a reset are recorded as
    // well.
    if (recording)
        writeLog.push_back({port, value});
    if (Device* d = find(port)) {
        d->write(port, value, width);
        return;
    }
    if (port == consoleData) {
        console.push_back(static_cast<char>(value));
        if (echo) {
            fputc(static_cast<int>(value & 0xFF), stdout);
            fflush(stdout);
        }
    } else if (port == 0x92) {
        if ((value & 1) && !(fastResetLatch & 1))
            reset();
        fastResetLatch = static_cast<uint8_t>(value);
    } else if (port == 0x64 && value == 0xFE) {
        reset();
    }
}

}  // namespace

void attach(uint16_t first, uint16_t last, Device* device) {
    // A range attached again replaces its earlier entry, so that models made
    // and detached once per test (or fuzz input) leave one entry behind.
    auto& r = ranges();
    for (auto it = r.begin(); it != r.end();)
        it = it->first == first && it->last == last ? r.erase(it) : it + 1;
    r.push_back({first, last, device});
}
std::string& consoleOutput() { return console; }
void setConsoleEcho(bool on) { echo = on; }
bool consoleEcho() { return echo; }
void recordWrites(bool on) { recording = on; }
// The pointer holds only until the next recorded write or clearWrites, as either may invalidate
// the vector's storage.
const PortWrite* writes(size_t* count) {
    *count = writeLog.size();
    return writeLog.data();
}
void clearWrites() { writeLog.clear(); }

}  // namespace HostedPorts

extern "C" {
uint8_t inb(uint16_t port) { return static_cast<uint8_t>(HostedPorts::portRead(port, 1)); }
uint16_t inw(uint16_t port) { return static_cast<uint16_t>(HostedPorts::portRead(port, 2)); }
uint32_t inl(uint16_t port) { return HostedPorts::portRead(port, 4); }
void outb(uint16_t port, uint8_t v) { HostedPorts::portWrite(port, v, 1); }
void outw(uint16_t port, uint16_t v) { HostedPorts::portWrite(port, v, 2); }
void outl(uint16_t port, uint32_t v) { HostedPorts::portWrite(port, v, 4); }
}
