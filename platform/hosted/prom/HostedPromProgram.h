// A boot PROM's kernel as a Linux process on the hosted board, for tests
// against Linux's own stack: the board in real-time mode (or with its clock
// held), the console UART on stdout with its interrupt, the kernel brought
// up as the image does (memory, PromDb, every driver published in the
// image's order, the tap ports at the Ethernet drivers' place), the boot
// administrator run, and then the test control (TestControl.h) as the
// image's loader, serving stdin for ever.
//
// Options:  --tap TAP[,MAC]    a port on the Linux tap TAP (repeatable: eth0, eth1, ...)
//           --promdb KEY=TEXT  a text stored in PromDb before the drivers start
//           --hold             the clock starts held (see TestControl.h)
#pragma once
#include "prom/kernel/tests/HostedProm.h"

namespace HostedPromProgram {

// Parses the options and runs the board with `loader` as the image's loader
// (the test control by default); answers 2 (with a usage line on stderr) for
// bad options and otherwise never returns.
int run(int argc, char** argv, const HostedProm::Memory& memory, void (*loader)() = nullptr);

}  // namespace HostedPromProgram
