// The PROM kernel as a Linux program on the hosted board in real-time mode:
// the image's drivers published with a tap port as "eth0" (where the first
// chip's ports go), its wake-ups delivered as an interrupt line whose handler
// polls it, and a line-based control on standard input that holds and steps
// the clock and hands every other line to the program.
#pragma once
#include <stdint.h>
#include "platform/hosted/TapDevice.h"
#include "platform/hosted/TapEthernet.h"

namespace HostedPromProgram {

constexpr unsigned tapLine = 5;

// Powers the board on, publishes, and starts the kernel (BootAdm::init).
// Null when the tap cannot be attached (the console says why).
TapEthernet* start(const char* tap, const uint8_t mac[6]);

// What the program does with a control line that is none of the clock's:
// "hold" (the virtual clock, stepped only by "step MS"), "run" (real time).
// False ends the run.
using Command = bool (*)(const char* line);

// Runs until `lifetimeMicros` of board time, the end of standard input or a
// command's false;
// console output goes to standard output as it comes. Prints "ready" first.
void run(Command command, uint64_t lifetimeMicros);

}  // namespace HostedPromProgram
