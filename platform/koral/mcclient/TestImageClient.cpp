// The checks of the test image that minboot's boards load by TFTP: one module
// through the boot media ("TftpFileBoot"), "HostServer" request 2, then the
// multicast client. Its buffers lie in memory that the PROM leaves free below
// its heap; the boot media's reading ends before the ring is connected.
#include "platform/koral/mcclient/MulticastClient.h"
#include "platform/koral/testimage/BootMediaCheck.h"
#include "prom/kernel/Cpu.h"

namespace {
constexpr uint32_t ringStart = 0x1000000;  // 16 MB
constexpr uint32_t ringSize = 0xC00000;    // 12 MB, below the PROM's heap at 32 MB
constexpr unsigned waitMs = 120000;

void halt() { cpuHalt(); }
}  // namespace

bool multicastClientCheck() {
    char* ring = reinterpret_cast<char*>(ringStart);
    bool ok = bootMediaModulesCheck({ring, ringSize, waitMs, halt});
    ok = ownAddressesCheck() && ok;
    MulticastClientOptions o{ring, ringSize, waitMs, waitMs, false, false, halt};
    return multicastClientRun(o) && ok;
}
