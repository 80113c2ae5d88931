/*
 * Gives test clients their shared steps: publish() registers a record whose useful entry is start,
 * openEth0() opens the channel, arpRequest() fills a buffer, and finish() ends the run with a
 * verdict. Failures inside openEth0() go straight to finish() and do not return.
 */
#include "prom/ether/tests/EthTestClient.h"
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthControl.h"
#include "prom/kernel/PortIo.h"

namespace EthTestClient {
namespace {
constexpr uint16_t debugExitPort = 0xF4;
int clientInit() { return 0; }
int clientOpen(unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; }
int clientControl(int, unsigned, void*) { return -1; }
int clientClose(int) { return 0; }
}  // namespace

const uint8_t ownIp[4] = {10, 0, 2, 15};
const uint8_t gatewayIp[4] = {10, 0, 2, 2};

void finish(uint8_t verdict) {
    outb(debugExitPort, verdict);
    // Keeps the promise not to return if the port write does not end the machine.
    for (;;)
        ;
}

// The 14-byte header and 28-byte ARP body make 42 bytes; the buffer must hold at least that. The
// target's hardware address stays zero because it is being asked for.
void arpRequest(NetMsg* msg, const uint8_t mac[6]) {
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
}

KoralDriver* openEth0(NetUser* user, uint8_t mac[6], const char* tag) {
    KoralDriver* eth0 = Koral_driverLookup("eth0");
    if (!eth0) {
        Koral_driverPrintf("%s: no eth0\n", tag);
        finish(fail);
    }
    if (eth0->open(ethOpenClient, nullptr, nullptr, user) != int(reinterpret_cast<intptr_t>(user)))
        finish(fail);
    eth0->control(0, EthDriverGetMacAddr, mac);
    Koral_driverPrintf("%s: eth0 is %02x:%02x:%02x:%02x:%02x:%02x\n", tag, mac[0], mac[1], mac[2], mac[3], mac[4],
                       mac[5]);
    return eth0;
}

void publish(KoralDriver* record, const char* name, int (*start)()) {
    record->driverName = name;
    record->init = clientInit;
    record->start = start;
    record->open = clientOpen;
    record->control = clientControl;
    record->close = clientClose;
    Koral_driverPublish(record);
}
}  // namespace EthTestClient
