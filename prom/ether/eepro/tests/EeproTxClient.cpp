// Test image only: a client of "eth0" on an 8255x before any network stack
// exists. It opens a mode-0 channel for ARP, sends a request for 10.0.2.2
// until the port takes it, asks for a statistics dump (control 105), reads
// it (control 107), prints what it saw and leaves through QEMU's
// isa-debug-exit port. Nothing is received: the emulated chip drops every
// frame under this driver's configuration.
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthControl.h"
#include "prom/ether/EthDriverStatus.h"
#include "prom/ether/NetUser.h"
#include "prom/ether/tests/EthTestClient.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {

using namespace EthTestClient;
constexpr unsigned tickMs = 250;
constexpr int tickLimit = 60;

NetUser arpUser;
KoralDriver clientDriver;
KoralDriver* eth0;
uint8_t mac[6];
int ticks, refused, wakeUps, dumpsAsked;
bool requestSent, finished;

void leave(uint8_t verdict) {
    finished = true;
    finish(verdict);
}

void trySend(void*) {
    if (requestSent)
        return;
    NetMsg* msg = arpUser.allocate(0);
    if (!msg)
        return;
    arpRequest(msg, mac);
    if (arpUser.sendMsg(&arpUser, msg) != 0) {
        ++refused;
        arpUser.deallocate(msg);
        return;
    }
    Koral_driverPrintf("EEPRO CLIENT: request for 10.0.2.2 queued after %d refusals\n", refused);
    requestSent = true;
}

// After the send: a dump asked for through 105, read through 107 on the next tick.
void statistics(void*) {
    if (finished)
        return;
    if (dumpsAsked > 0) {
        EthDriverStatus status;
        memset(&status, 0, sizeof status);
        if (eth0->control(0, EthDriverGetStatistics, &status) == 1) {
            EthDriverStatus record;
            memset(&record, 0, sizeof record);
            eth0->control(0, EthDriverGetStatus, &record);
            Koral_driverPrintf("EEPRO CLIENT: chip %s tx_packets %d tx_errors %d rx_packets %d wake-ups %d\n",
                               record.chipName, status.stats.tx_packets, status.stats.tx_errors,
                               status.stats.rx_packets, wakeUps);
            Koral_driverPrintf("EEPRO CLIENT: PHY status %04x partner %04x\n", record.mii.reg[1], record.mii.reg[5]);
            Koral_driverPrintf("EEPRO CLIENT: PASS\n");
            leave(status.stats.tx_packets > 0 ? pass : fail);
        }
    }
    EthDriverInfo info;
    if (eth0->control(0, EthDriverGetInfo, &info) == 0)
        ++dumpsAsked;
}

void wakeUp(void*) {
    ++wakeUps;
    Koral_driverSendSignal(trySend, nullptr);
}

int tick(void*) {
    if (finished)
        return 0;
    if (++ticks > tickLimit) {
        Koral_driverPrintf("EEPRO CLIENT: no statistics after %d ticks, %d refused\n", ticks, refused);
        leave(fail);
    }
    Koral_driverSendSignal(requestSent ? statistics : trySend, nullptr);
    return 1;
}

int clientStart() {
    arpUser.proto = arpType;
    arpUser.wakeUpFunc = wakeUp;
    eth0 = openEth0(&arpUser, mac, "EEPRO CLIENT");
    int timer = Koral_driverAttachPeriodicTimeout(tick, nullptr, tickMs);
    Koral_driverStartPeriodicTimeout(timer, tickMs);
    trySend(nullptr);
    return 0;
}

void publishClient(PromInterface*) { publish(&clientDriver, "EeproTxClient", clientStart); }

PromKernelPublish clientRecord PROM_PUBLISH_AT(PublishOrder::EthernetGlue)(publishClient);

}  // namespace
