// Test doubles of the stack's layers that later builds add (device layer,
// protocol table, IP, ARP, routes, TCP and the transport tables), and of
// BOOTP's configIP. Each records what the code under test asked of it.
#pragma once
#include <string>
#include <vector>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/layers.h"
#include "prom/driverapi/OsErrno.h"

namespace doubles {

struct State;
// The double's state, shared by the device double and the other layers.
extern State current;

struct State {
    // Device layer
    int freeBuffers = 64;        // pool buffers dev_allocate may hand out
    int bufcheckBytes = 1 << 30; // dev_bufcheck answers 1 for sizes up to this
    std::vector<int> bufchecks;  // sizes asked
    uint32_t myAddr = 0;
    std::vector<uint32_t> ownAddresses;  // ip_chk_addr 1
    std::vector<unsigned> ioctls;        // commands that reached a layer
    int handedOut = 0;                   // pool buffers out of the double
    bool arpResolves = true;             // arp_find fills the destination at once
    // Protocols
    int tcpConnectState = TCP_SYN_SENT;
    int acceptResult = -osErrWouldBlock;
    sock* acceptSock = nullptr;  // handed out when acceptResult is 0
    int rawInitResult = 0;
    std::vector<std::string> calls;      // "close TCP 1", "retransmit", ...
    std::vector<int> writes;             // lengths handed to write/sendto
    int configIpPosts = 0;
    std::vector<sock*> probes;
};

State& state();
void record(const std::string& call);
void reset();

// A chain of pool buffers holding these piece lengths.
NetMsg* chain(const std::vector<unsigned>& lengths);
int buffersOut();  // pool buffers handed out and not yet given back

// A datagram of `length` bytes queued on sk as the UDP double's receive path
// would (pattern bytes from `seed`); answers sock_queue_rcv_skb's result.
int queueDatagram(sock* sk, unsigned length, uint8_t seed = 1);

}  // namespace doubles
