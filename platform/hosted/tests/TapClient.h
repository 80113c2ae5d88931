// What the tap test programs share: the tap-backed "eth0" opened as an
// Ethernet client of one or two types, with received frames collected.
#pragma once
#include <stdint.h>
#include <initializer_list>
#include <string>
#include <vector>
#include "platform/hosted/TapEthernet.h"
#include "platform/koral/TestKernel.h"

class TapClient {
public:
    static constexpr unsigned maxChannels = 2;

    // Attaches eth0 to `tap` and opens a channel per Ethernet type (host
    // byte order); ok() tells whether it worked (the kernel's text says why not).
    TapClient(const char* tap, const uint8_t mac[6], std::initializer_list<uint16_t> types);
    bool ok() const { return opened; }
    // Sends a frame on channel `channel` to `destination` with `payload`;
    // the port's answer (0 queued, -1 refused).
    int send(unsigned channel, const uint8_t destination[6], const void* payload, uint32_t length);
    // Prints and clears what the kernel printed.
    void flushConsole();

    struct Received {
        unsigned channel;
        std::vector<uint8_t> frame;  // header and payload
        std::string text() const;    // the payload up to its first NUL
    };

    TestKernel kernel;  // first: the port publishes itself through it
    TapEthernet port;
    NetUser users[maxChannels] = {};
    std::vector<Received> received;  // in delivery order
    unsigned wakeUps = 0;

private:
    bool opened = false;
};
