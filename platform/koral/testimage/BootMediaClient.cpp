// The test image's boot-media mode: it lists the channels open on each
// Ethernet port after BOOTP, asks "HostServer" which addresses are the
// board's own, connects the TFTP medium of the boot media table, and reads
// its boot load table and every module it lists through the boot-driver
// calls, checking their SHA-256 digests (BootMediaCheck.h).
#include "platform/koral/testimage/BootMediaCheck.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthControl.h"
#include "prom/ether/EthDevice.h"
#include "prom/kernel/Cpu.h"
#include "prom/driverapi/Format.h"
#include <stdint.h>

namespace {
// The caller's buffer lies in memory the PROM leaves free below its heap;
// each half holds one module.
constexpr uint32_t bufferStart = 0x1000000;
constexpr unsigned bufferLength = 0x40000;
constexpr unsigned tableWaitMs = 120000;

void halt() { cpuHalt(); }

// After BOOTP each port holds just the Ethernet glue's two channels, IP and
// ARP: BOOTP's own, which the glue's replaced, are closed and gone.
bool checkChannels() {
    static const char* const ports[] = {"eth0", "eth1", "eth2", "eth3", "eth4", "eth5", "eth6", "eth7"};
    bool ok = true;
    for (const char* port : ports) {
        KoralDriver* driver = Koral_driverLookup(port);
        EthDriverInfo info = {};
        if (!driver || !driver->control || driver->control(0, EthDriverGetInfo, &info) != 0)
            break;
        char list[64] = {};
        int length = 0, ip = 0, arp = 0, others = 0;
        auto* device = static_cast<const EthDevice*>(info.deviceObject);
        for (const NetUser* user = device->users().first(); user && length < 56; user = user->next) {
            unsigned type = (user->proto & 0xFF) << 8 | user->proto >> 8;
            length += formatStringArgs(list + length, sizeof list - length, " %04x", type);
            ip += type == 0x0800;
            arp += type == 0x0806;
            others += type != 0x0800 && type != 0x0806;
        }
        Koral_driverPrintf("TESTIMAGE: %s channels%s\n", port, list);
        ok = ok && ip == 1 && arp == 1 && others == 0;
    }
    return ok;
}
}  // namespace

bool bootMediaCheck() {
    bool ok = checkChannels();
    ok = ownAddressesCheck() && ok;
    return bootMediaModulesCheck({reinterpret_cast<char*>(bufferStart), bufferLength, tableWaitMs, halt}) && ok;
}
