// A board for the BOOTP client in the host32 build: fake Ethernet ports on
// the device base, the PROM's timeout table on a virtual millisecond clock,
// a signal ring run one round per millisecond, PromDb on a test area, and
// the stack's commands recorded.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include "platform/koral/TestKernel.h"
#include "prom/ether/tests/FakeChip.h"
#include "prom/kernel/PromTimeoutHandler.h"

class BootpBench {
public:
    explicit BootpBench(uint32_t promDbSize = 4096);
    ~BootpBench();

    // A port numbered from PromDb's "ethDevs" counter, started with its link up.
    FakeChip& addPort(const uint8_t mac[6]);
    // Posts configIP as the stack's last level does, and runs one round.
    void startRun();
    // Runs the signals pending now; what they post waits for the next round.
    // Sent frames complete at the end of the round.
    void runRound();
    // Moves the clock on, one timer tick and one round per millisecond.
    void step(unsigned ms);
    // Steps until `done` holds or `bound` ms have passed; whether it held.
    template <typename Condition>
    bool stepUntil(Condition done, unsigned bound) {
        for (unsigned ms = 0; ms < bound; ++ms) {
            if (done())
                return true;
            step(1);
        }
        return done();
    }
    bool idle() const { return signals.empty(); }
    unsigned nowMs() const { return timeouts.currentTick(); }

    bool hasKey(const std::string& key) const;
    std::vector<uint8_t> bytes(const std::string& key) const;
    std::string text(const std::string& key) const;  // up to the value's zero
    bool anyKeyStartingWith(const std::string& prefix) const;
    bool printed(const std::string& text) const { return kernel.printed.find(text) != std::string::npos; }
    // The recorded commands, each as its function name and words.
    std::vector<std::string> commandLines() const;

    TestKernel kernel;
    PromTimeoutHandler timeouts;
    std::deque<std::pair<KoralSignalFunction, void*>> signals;
    std::vector<std::unique_ptr<FakeChip>> ports;
    std::vector<std::vector<std::string>> commands;
    std::vector<uint8_t> promDbArea;
    std::vector<unsigned> reloads;  // systemReload codes

    static BootpBench* current;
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
