// libFuzzer target: console input typed into Quonder on a fresh simulated
// board, after CONSOLE_PREFIX (the S-record target types "DL" first and its
// input is the rest of the command line and the records). The PROM resets
// the board after a bounded number of service calls, which ends loops that
// wait for a key.
#include <stddef.h>
#include <stdint.h>
#include <string>
#include "switchtest/tests/MonitorFixture.h"

#ifndef CONSOLE_PREFIX
#define CONSOLE_PREFIX ""
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    swboard::PromScript script;
    script.reset_after = 20000;
    MonitorRun run(CONSOLE_PREFIX + std::string(reinterpret_cast<const char*>(data), size), script);
    run.run();
    return 0;
}
