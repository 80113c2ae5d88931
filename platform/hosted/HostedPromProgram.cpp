#include "platform/hosted/HostedPromProgram.h"
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"
#include "prom/kernel/tests/HostedProm.h"

namespace HostedPromProgram {
namespace {
// The PROM's memory: static, so below 0x80000000, where a driver's open
// answers a channel's address as a positive int.
alignas(8) uint8_t workArea[16 << 20];
alignas(8) uint8_t instructionArea[256 << 10];
alignas(8) uint8_t promDbArea[16 << 10];
VexMemory segment;
PromInterface area{};

// The board's device for the life of the process (never destroyed: the
// board's wake sources go before static destructors would reach it).
TapEthernet* port;
const char* tapName;
uint8_t tapMac[6];

void publishTap(PromKernelPublish*) {
    if (!port)
        port = new TapEthernet(tapName, tapMac);
}

// The tap's wake-ups raise its line; the line's handler polls it.
[[maybe_unused]] uint64_t tapNextDue(void*) { return port->nextDue(); }
[[maybe_unused]] void tapRaise(void*) { HostedBoard::raiseIrq(tapLine); }
[[maybe_unused]] void tapInterrupt(void*) { port->poll(); }

std::string input;
bool inputClosed;

void readInput(void*) {
    char buffer[512];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n > 0)
        input.append(buffer, size_t(n));
    else if (n == 0 || errno != EAGAIN)
        inputClosed = true;
}

bool clockCommand(const char* line, Command command) {
    if (strcmp(line, "hold") == 0) {
        HostedBoard::useRealTime(false);
        printf("held at %llu us\n", (unsigned long long)HostedBoard::nowMicroseconds());
    } else if (strncmp(line, "step ", 5) == 0) {
        HostedBoard::stepMilliseconds(uint32_t(atoi(line + 5)));
        printf("stepped to %llu us\n", (unsigned long long)HostedBoard::nowMicroseconds());
    } else if (strcmp(line, "run") == 0) {
        HostedBoard::useRealTime(true);
        printf("running\n");
    } else {
        return command(line);
    }
    return true;
}
}  // namespace

TapEthernet* start(const char* tap, const uint8_t mac[6]) {
    tapName = tap;
    memcpy(tapMac, mac, 6);
    HostedProm::powerOnAndPublish(area, segment,
                                  {workArea, sizeof workArea, instructionArea, sizeof instructionArea, promDbArea,
                                   sizeof promDbArea},
                                  publishTap);
    HostedPorts::setConsoleEcho(true);
    Exception::unmask_all_ext_interrupts();
    BootAdm::init();
    if (!port || port->descriptor() < 0)
        return nullptr;
#ifndef PROM_VARIANT_MINBOOT
    // minboot's kernel has no shared interrupt handlers: there the halt polls the port.
    if (Exception::installIrqHandler(tapInterrupt, nullptr, tapLine) != nullptr) {
        HostedBoard::removeWakeSource(port);
        HostedBoard::addWakeSource({port->descriptor(), tapNextDue, tapRaise, port});
    }
#endif
    return port;
}

void run(Command command, uint64_t lifetimeMicros) {
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    HostedBoard::addWakeSource({0, nullptr, readInput, &input});
    HostedBoard::useRealTime(true);
    puts("ready");
    fflush(stdout);
    uint64_t end = HostedBoard::nowMicroseconds() + lifetimeMicros;
    bool going = true;
    while (going && HostedBoard::nowMicroseconds() < end && !inputClosed) {
        HostedBoard::waitForTick();
        size_t eol;
        while (going && (eol = input.find('\n')) != std::string::npos) {
            std::string line = input.substr(0, eol);
            input.erase(0, eol + 1);
            going = clockCommand(line.c_str(), command);
        }
        fflush(stdout);
    }
    HostedBoard::removeWakeSource(&input);
}

}  // namespace HostedPromProgram
