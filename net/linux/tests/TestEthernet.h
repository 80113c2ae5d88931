// A published Ethernet driver for the device layer's tests: it records the
// channels opened on it and the frames sent, hands out host buffers, and
// puts frames in through the channels' receive handler.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "prom/ether/NetUser.h"

namespace testeth {

struct Port {
    std::string name;
    std::vector<NetUser*> channels;   // in order of opening
    std::vector<NetUser*> closed;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<NetMsg*> inFlight;    // sent buffers not yet completed
    std::vector<std::vector<uint8_t>> filters;  // each upload, addresses packed
    std::vector<int> filterCounts;
    int openResult = 0;
    int sendResult = 0;               // 0 accepts
    bool hasBuffers = true;
    bool hasAddress = true;
    bool hasFilter = true;
    uint32_t hwid = 1;
    uint32_t mtu = 1500;
    int buffersOut = 0;               // driver buffers not given back
};

// The port published under `name` ("teth0".."teth3"), reset to its defaults.
Port& port(const std::string& name);

// Puts a frame in as the driver's receive interrupt would.
void receive(Port& p, const std::vector<uint8_t>& frame);
// Completes the oldest frame in flight (the driver's transmit interrupt).
void complete(Port& p);

constexpr uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};

}  // namespace testeth
