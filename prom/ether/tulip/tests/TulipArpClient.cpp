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
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {

constexpr uint16_t debugExitPort = 0xF4;
constexpr uint8_t pass = 1, fail = 2;
constexpr uint16_t arpType = 0x0608;  // 0x0806 in frame byte order
constexpr uint8_t ownIp[4] = {10, 0, 2, 15};
constexpr uint8_t gatewayIp[4] = {10, 0, 2, 2};
constexpr unsigned retryMs = 500;
constexpr int retryLimit = 40;

NetUser arpUser;
KoralDriver clientDriver;
KoralDriver* eth0;
uint8_t mac[6];
int attempts, refused, wakeUps;
bool requestSent, replied;

void finish(uint8_t verdict) {
    outb(debugExitPort, verdict);
    for (;;)
        ;
}

void trySend(void*) {
    if (replied)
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
    ++attempts;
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
    Koral_driverPrintf("ARP CLIENT: edge/level %02x %02x\n", inb(0x4D0), inb(0x4D1));
    uint32_t ioaddr = portDevice()->ioaddr();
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
    if (!replied && msg->len >= 42 && f[20] == 0 && f[21] == 2 && memcmp(f + 28, gatewayIp, 4) == 0) {
        replied = true;
        Koral_driverPrintf("ARP CLIENT: reply 10.0.2.2 is at %02x:%02x:%02x:%02x:%02x:%02x\n", f[22], f[23], f[24],
                           f[25], f[26], f[27]);
        Koral_driverSendSignal(report, nullptr);
    }
    arpUser.deallocate(msg);
}

void wakeUp(void*) {
    ++wakeUps;
    Koral_driverSendSignal(trySend, nullptr);
}

int retry(void*) {
    if (replied)
        return 0;
    if (attempts > retryLimit) {
        Koral_driverPrintf("ARP CLIENT: no reply after %d attempts, %d refused\n", attempts, refused);
        finish(fail);
    }
    Koral_driverSendSignal(trySend, nullptr);
    return 1;
}

int clientInit() { return 0; }

int clientStart() {
    eth0 = Koral_driverLookup("eth0");
    if (!eth0) {
        Koral_driverPrintf("ARP CLIENT: no eth0\n");
        finish(fail);
    }
    arpUser.rxHandler = received;
    arpUser.proto = arpType;
    arpUser.wakeUpFunc = wakeUp;
    if (eth0->open(ethOpenClient, nullptr, nullptr, &arpUser) != int(reinterpret_cast<intptr_t>(&arpUser)))
        finish(fail);
    eth0->control(0, EthDriverGetMacAddr, mac);
    Koral_driverPrintf("ARP CLIENT: eth0 is %02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1], mac[2], mac[3], mac[4],
                       mac[5]);
    int timer = Koral_driverAttachPeriodicTimeout(retry, nullptr, retryMs);
    Koral_driverStartPeriodicTimeout(timer, retryMs);
    trySend(nullptr);
    return 0;
}

int clientOpen(unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; }
int clientControl(int, unsigned, void*) { return -1; }
int clientClose(int) { return 0; }

void publishClient(PromInterface*) {
    clientDriver.driverName = "TulipArpClient";
    clientDriver.init = clientInit;
    clientDriver.start = clientStart;
    clientDriver.open = clientOpen;
    clientDriver.control = clientControl;
    clientDriver.close = clientClose;
    Koral_driverPublish(&clientDriver);
}

PromKernelPublish clientRecord PROM_PUBLISH_AT(PublishOrder::EthernetGlue)(publishClient);

}  // namespace
