// A board for the BOOTP client in the host32 build: fake Ethernet ports on
// the device base, the PROM's timeout table on a virtual millisecond clock,
// a signal ring run one round per millisecond, PromDb on a test area, and
// the stack's commands recorded.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "prom/boot/tests/ClockedKernel.h"
#include "prom/ether/tests/FakeChip.h"

class BootpBench : public ClockedKernel {
public:
    explicit BootpBench(uint32_t promDbSize = 4096);
    ~BootpBench() override;

    // A port numbered from PromDb's "ethDevs" counter, started with its link up.
    FakeChip& addPort(const uint8_t mac[6]);
    // Posts configIP as the stack's last level does, and runs one round.
    void startRun();

    bool hasKey(const std::string& key) const;
    std::vector<uint8_t> bytes(const std::string& key) const;
    std::string text(const std::string& key) const;  // up to the value's zero
    bool anyKeyStartingWith(const std::string& prefix) const;
    // The recorded commands, each as its function name and words.
    std::vector<std::string> commandLines() const;

    std::vector<std::unique_ptr<FakeChip>> ports;
    std::vector<std::vector<std::string>> commands;

    static BootpBench* current;

protected:
    // Sent frames complete at the end of the round.
    void afterRound() override;
};

// Frames the tests send to the client.
namespace BootpFrames {
// The test ports' hardware addresses and the addresses their replies give.
extern const uint8_t mac0[6], mac1[6];
extern const uint8_t ip0[4], ip1[4];

struct Reply {
    uint8_t destination[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t chaddr[6] = {};
    uint8_t yiaddr[4] = {};
    uint8_t siaddr[4] = {};
    std::string sname, file;
    std::vector<uint8_t> vendor = {99, 130, 83, 99, 255};  // cookie, end
    uint16_t destinationPort = 68;
    bool udpChecksum = true;
};
// A reply from 10.0.0.1 port 67 in one Ethernet frame, with valid checksums.
std::vector<uint8_t> reply(const Reply& r);
// A reply for the port `mac` giving `ip`, server 10.0.0.1, with the vendor area.
Reply replyFor(const uint8_t mac[6], const uint8_t ip[4], std::vector<uint8_t> vendorArea = {99, 130, 83, 99, 255});
// An option record.
std::vector<uint8_t> option(uint8_t tag, const std::vector<uint8_t>& data);
// The vendor area: cookie, the records, end.
std::vector<uint8_t> vendor(const std::vector<std::vector<uint8_t>>& records);
// An ARP request from 10.0.0.1 for `target`.
std::vector<uint8_t> arpRequest(const uint8_t target[4]);
}  // namespace BootpFrames
