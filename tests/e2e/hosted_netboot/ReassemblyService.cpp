// hosted_netboot_inet's view of IP reassembly, for loss runs:
//
//   reassembly     answers the number of reassembly records the stack holds
//                  (incomplete fragment trains), -1 without IP input
#include "platform/hosted/ProgramSymbols.h"
#include "tests/e2e/hosted_netboot/NetbootServices.h"
#include "platform/hosted/prom/TestControl.h"

namespace {

int reassemblyService(int argc, char**) {
    if (argc != 1)
        return NetbootServices::badArguments;
    // ip_reass.cpp's record count, local to the cut "IPv4Drv".
    const auto* records = static_cast<const int*>(ProgramSymbols::find("nipq"));
    return records ? *records : -1;
}

const TestControl::ServiceRecord record{"reassembly", reassemblyService, ""};

}  // namespace
