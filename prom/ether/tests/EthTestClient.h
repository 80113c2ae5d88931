// Test images only: what the QEMU scenarios' clients of "eth0" share. A
// client is a published driver that opens eth0 at its start, sends ARP
// requests for QEMU's user-mode gateway and leaves through QEMU's
// isa-debug-exit port.
#pragma once
#include <stdint.h>
#include "prom/driverapi/KoralDriver.h"
#include "prom/ether/NetUser.h"

namespace EthTestClient {
constexpr uint8_t pass = 1, fail = 2;
constexpr uint16_t arpType = 0x0608;  // 0x0806 in frame byte order
extern const uint8_t ownIp[4];
extern const uint8_t gatewayIp[4];

[[noreturn]] void finish(uint8_t verdict);
// Fills the buffer with a broadcast request for the gateway's address.
void arpRequest(NetMsg* msg, const uint8_t mac[6]);
// Looks eth0 up and opens the channel (mode 0), reads and prints its address
// after `tag`; leaves with the failure verdict when that cannot be done.
KoralDriver* openEth0(NetUser* user, uint8_t mac[6], const char* tag);
// Publishes the client under `name` with its start function.
void publish(KoralDriver* record, const char* name, int (*start)());
}  // namespace EthTestClient
