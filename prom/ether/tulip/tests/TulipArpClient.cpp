// Test image only: a client of "eth0" before any network stack exists. It
// opens a mode-0 channel for ARP, sends a request for 10.0.2.2 (the address
// QEMU's user-mode network answers) until the reply comes, prints what it
// saw and leaves through QEMU's isa-debug-exit port.
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthControl.h"
#include "prom/ether/EthDriverStatus.h"
#include "prom/ether/NetUser.h"
#include "prom/ether/tulip/TulipDevice.h"
#include "prom/ether/tulip/TulipSetup.h"
#include "prom/ether/tests/EthTestClient.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {

using namespace EthTestClient;
constexpr unsigned retryMs = 500;
// The count includes refused sends and those started by wake-ups, but not failed allocations. With
// the timer alone, 40 tries at 500 ms give up after about 20 seconds.
constexpr int retryLimit = 40;

NetUser arpUser;
KoralDriver clientDriver;
KoralDriver* eth0;
uint8_t mac[6];
int attempts, refused, wakeUps;
// replied is set once, in received, and from then on stops both trySend and retry. requestSent
// only keeps the "queued" line from being printed again.
bool requestSent, replied;

// Called directly at start, then by signal from retry and wakeUp. Without a free message it just
// returns and leaves the next try to those two.
void trySend(void*) {
    if (replied)
        return;
    NetMsg* msg = arpUser.allocate(0);
    if (!msg)
        return;
    arpRequest(msg, mac);
    ++attempts;
    // A nonzero result leaves the message with the caller, which must free it; after 0 it is no
    // longer touched here.
    if (arpUser.sendMsg(&arpUser, msg) != 0) {
        ++refused;
        arpUser.deallocate(msg);
        return;
    }
    if (!requestSent)
        Koral_driverPrintf("ARP CLIENT: request for 10.0.2.2 queued after %d refusals\n", refused);
    requestSent = true;
}

// The port's device object and status: through controls 105 and 106 in
// netboot; minboot's ports answer the codes up to 104 only.
TulipDevice* portDevice() {
#ifdef PROM_VARIANT_MINBOOT
    return static_cast<TulipDevice*>(tulipKind.drvArray[0]);
#else
    EthDriverInfo info;
    eth0->control(0, EthDriverGetInfo, &info);
    return static_cast<TulipDevice*>(info.deviceObject);
#endif
}

void fillStatus(EthDriverStatus* status) {
    // Cleared first, so that a field the variant's branch does not fill is printed as zero.
    memset(status, 0, sizeof *status);
#ifdef PROM_VARIANT_MINBOOT
    ethStatusSetChipName(status, TulipSetup::chip_name(portDevice()->device_id()));
    status->stats = portDevice()->statistics();
#else
    eth0->control(0, EthDriverGetStatus, status);
#endif
}

void report(void*) {
    EthDriverStatus status;
    fillStatus(&status);
    Koral_driverPrintf("ARP CLIENT: chip %s rx_packets %d tx_packets %d tx_errors %d wake-ups %d\n",
                       status.chipName, status.stats.rx_packets, status.stats.tx_packets, status.stats.tx_errors,
                       wakeUps);
    Koral_driverPrintf("ARP CLIENT: PHY status %04x partner %04x\n", status.mii.reg[1], status.mii.reg[5]);
    // The interrupt controllers' edge/level registers: IRQ 0 to 7, then 8 to 15, with a set bit
    // meaning level-triggered.
    Koral_driverPrintf("ARP CLIENT: edge/level %02x %02x\n", inb(0x4D0), inb(0x4D1));
    uint32_t ioaddr = portDevice()->ioaddr();
    // Four lines of 16 words cover the whole ROM, words 0 to 63. The words are read from the chip
    // again, not from the driver's image.
    for (unsigned line = 0; line < 4; ++line) {
        Koral_driverPrintf("ARP CLIENT: srom");
        for (unsigned w = 0; w < 16; ++w) {
            uint16_t word = TulipSetup::read_eeprom(ioaddr, line * 16 + w);
            Koral_driverPrintf(" %02x %02x", word & 0xFF, word >> 8);
        }
        Koral_driverPrintf("\n");
    }
    Koral_driverPrintf("ARP CLIENT: PASS\n");
    finish(pass);
}

void received(NetMsg* msg, void*) {
    const uint8_t* f = msg->data;
    // 42 bytes are the 14 of the Ethernet header plus the 28 of an ARP packet. Bytes 20 and 21
    // hold the operation, 2 for a reply, 22 to 27 the sender's hardware address and 28 to 31 its
    // IP address.
    if (!replied && msg->len >= 42 && f[20] == 0 && f[21] == 2 && memcmp(f + 28, gatewayIp, 4) == 0) {
        replied = true;
        Koral_driverPrintf("ARP CLIENT: reply 10.0.2.2 is at %02x:%02x:%02x:%02x:%02x:%02x\n", f[22], f[23], f[24],
                           f[25], f[26], f[27]);
        // The report goes out as a signal instead of a direct call, as it reads the whole ROM and
        // ends the run. With replied already set, a second reply cannot send it twice.
        Koral_driverSendSignal(report, nullptr);
    }
    // Every message is freed here, whether or not it was the reply awaited.
    arpUser.deallocate(msg);
}

void wakeUp(void*) {
    ++wakeUps;
    Koral_driverSendSignal(trySend, nullptr);
}

int retry(void*) {
    if (replied)
        return 0;
    // The test comes before the next send, so the run fails on the first tick that finds 41
    // attempts made.
    if (attempts > retryLimit) {
        Koral_driverPrintf("ARP CLIENT: no reply after %d attempts, %d refused\n", attempts, refused);
        finish(fail);
    }
    Koral_driverSendSignal(trySend, nullptr);
    return 1;
}

int clientStart() {
    // The handlers and the protocol must be in place before openEth0 is given arpUser, since
    // messages and wake-ups arrive through them.
    arpUser.rxHandler = received;
    arpUser.proto = arpType;
    arpUser.wakeUpFunc = wakeUp;
    eth0 = openEth0(&arpUser, mac, "ARP CLIENT");
    int timer = Koral_driverAttachPeriodicTimeout(retry, nullptr, retryMs);
    Koral_driverStartPeriodicTimeout(timer, retryMs);
    // The first request does not wait for the first timer tick; if it is refused, retry takes
    // over.
    trySend(nullptr);
    return 0;
}

void publishClient(PromInterface*) { publish(&clientDriver, "TulipArpClient", clientStart); }

PromKernelPublish clientRecord PROM_PUBLISH_AT(PublishOrder::EthernetGlue)(publishClient);

}  // namespace
