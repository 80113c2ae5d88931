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
#include "prom/ether/eepro/EeproDevice.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {

constexpr uint16_t debugExitPort = 0xF4;
constexpr uint8_t pass = 1, fail = 2;
constexpr uint16_t arpType = 0x0608;  // 0x0806 in frame byte order
constexpr uint8_t ownIp[4] = {10, 0, 2, 15};
constexpr uint8_t gatewayIp[4] = {10, 0, 2, 2};
constexpr unsigned tickMs = 250;
constexpr int tickLimit = 60;

NetUser arpUser;
KoralDriver clientDriver;
KoralDriver* eth0;
uint8_t mac[6];
int ticks, refused, wakeUps, dumpsAsked;
bool requestSent, finished;

void finish(uint8_t verdict) {
    finished = true;
    outb(debugExitPort, verdict);
    for (;;)
        ;
}

void trySend(void*) {
    if (requestSent)
        return;
    NetMsg* msg = arpUser.allocate(0);
    if (!msg)
        return;
    uint8_t* f = msg->data;
    memset(f, 0xFF, 6);
    memcpy(f + 6, mac, 6);
    const uint8_t arpHead[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    memcpy(f + 12, arpHead, sizeof arpHead);
    memcpy(f + 22, mac, 6);
    memcpy(f + 28, ownIp, 4);
    memset(f + 32, 0, 6);
    memcpy(f + 38, gatewayIp, 4);
    msg->len = 42;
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
            finish(status.stats.tx_packets > 0 ? pass : fail);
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
        finish(fail);
    }
    Koral_driverSendSignal(requestSent ? statistics : trySend, nullptr);
    return 1;
}

int clientInit() { return 0; }

int clientStart() {
    eth0 = Koral_driverLookup("eth0");
    if (!eth0) {
        Koral_driverPrintf("EEPRO CLIENT: no eth0\n");
        finish(fail);
    }
    arpUser.proto = arpType;
    arpUser.wakeUpFunc = wakeUp;
    if (eth0->open(ethOpenClient, nullptr, nullptr, &arpUser) != int(reinterpret_cast<intptr_t>(&arpUser)))
        finish(fail);
    eth0->control(0, EthDriverGetMacAddr, mac);
    Koral_driverPrintf("EEPRO CLIENT: eth0 is %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3],
                       mac[4], mac[5]);
    int timer = Koral_driverAttachPeriodicTimeout(tick, nullptr, tickMs);
    Koral_driverStartPeriodicTimeout(timer, tickMs);
    trySend(nullptr);
    return 0;
}

int clientOpen(unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; }
int clientControl(int, unsigned, void*) { return -1; }
int clientClose(int) { return 0; }

void publishClient(PromInterface*) {
    clientDriver.driverName = "EeproTxClient";
    clientDriver.init = clientInit;
    clientDriver.start = clientStart;
    clientDriver.open = clientOpen;
    clientDriver.control = clientControl;
    clientDriver.close = clientClose;
    Koral_driverPublish(&clientDriver);
}

PromKernelPublish clientRecord PROM_PUBLISH_AT(PublishOrder::EthernetGlue)(publishClient);

}  // namespace
