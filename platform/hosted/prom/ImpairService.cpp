// The hosted PROM programs' test service for a tap port's impairment knob
// (both directions, seeded, delays on the board's clock):
//
//   impair PORT SEED DUP% REORDER% DELAY% DELAY_US   0 for every share: off
#include <stdlib.h>
#include "platform/hosted/TapEthernet.h"
#include "platform/hosted/prom/TapPorts.h"
#include "platform/hosted/prom/TestControl.h"
#include "prom/driverapi/OsErrno.h"

namespace {

int impairService(int argc, char** argv) {
    if (argc != 7)
        return -osErrInvalid;
    unsigned long long v[6];
    for (int i = 1; i < argc; ++i) {
        char* end;
        v[i - 1] = strtoull(argv[i], &end, 0);
        if (!*argv[i] || *end)
            return -osErrInvalid;
    }
    TapEthernet* port = TapPorts::port(unsigned(v[0]));
    if (!port || v[2] > 100 || v[3] > 100 || v[4] > 100)
        return -osErrInvalid;
    TapImpairmentSettings settings;
    settings.seed = v[1];
    settings.duplicatePercent = unsigned(v[2]);
    settings.reorderPercent = unsigned(v[3]);
    settings.delayPercent = unsigned(v[4]);
    settings.delayMicros = v[5];
    port->impair(settings);
    return 0;
}

const TestControl::ServiceRecord record{"impair", impairService, "PORT SEED DUP% REORDER% DELAY% DELAY_US"};

}  // namespace
