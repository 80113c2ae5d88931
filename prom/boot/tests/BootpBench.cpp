/*
 * Runs BOOTP against fake ports in a test kernel and builds the Ethernet frames that a server or
 * an ARP asker would send. A test adds its ports, calls startRun, steps the kernel and feeds
 * frames to a port; afterwards it reads the results from the PROM database or from the recorded
 * commands. The command functions are free functions and reach the bench through the static
 * current, so only one bench may exist at a time.
 */
#include "prom/boot/tests/BootpBench.h"
#include <string.h>
#include "prom/boot/BpiControl.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/InternetChecksum.h"
#include "prom/driverapi/NetBytes.h"
#include "prom/kernel/PromDb.h"

BootpBench* BootpBench::current;

namespace {
int record(const char* function, int argc, char** argv) {
    std::vector<std::string> words{function};
    for (int i = 0; i < argc; ++i)
        words.push_back(argv[i] ? argv[i] : "(null)");
    // An argument vector must end with a null pointer after its argc words. If it does not, an
    // extra word makes the comparison in the test fail.
    if (argv[argc])
        words.push_back("(vector not ended)");
    BootpBench::current->commands.push_back(words);
    return 0;
}

}  // namespace

// These definitions take the place of the weak ones that answer -1, so commands called during a
// run are recorded and succeed.
int Ifconfig(int argc, char** argv) { return record("Ifconfig", argc, argv); }
int Route(int argc, char** argv) { return record("Route", argc, argv); }
int ifconfig(int argc, char** argv) { return record("ifconfig", argc, argv); }
int route(int argc, char** argv) { return record("route", argc, argv); }

BootpBench::BootpBench(uint32_t promDbSize) : ClockedKernel(promDbSize, promDbSize > 2048) {
    current = this;
    resetFakeKind();
}

BootpBench::~BootpBench() {
    // A run the test left going ends as a finished one does.
    if (BpiControl::running)
        BpiControl::finalizeHandler(BpiControl::running);
    // The ports go only after the run has been ended, so that its end can still reach them.
    // current is cleared last for the same reason: a command called on the way needs a bench to
    // record it.
    ports.clear();
    resetFakeKind();
    current = nullptr;
}

FakeChip& BootpBench::addPort(const uint8_t mac[6]) {
    // Each port is allocated on its own, so references returned earlier stay valid when the vector
    // grows.
    ports.push_back(std::make_unique<FakeChip>(mac));
    FakeChip& port = *ports.back();
    port.init();
    port.start();
    port.linkUp();
    return port;
}

void BootpBench::startRun() {
    // configIP is queued as a signal and runs within the round, not as a direct call from the
    // test.
    signals.push_back({configIP, nullptr});
    runRound();
}

void BootpBench::afterRound() {
    // Completes at most one frame per port in a round, in place of hardware that would report the
    // frame as sent.
    for (auto& port : ports)
        if (port->inFlight())
            port->complete(port->inFlight());
}

bool BootpBench::hasKey(const std::string& key) const { return PromDb::findRec(key.c_str()) != nullptr; }

// An absent key and an empty value both give an empty vector; hasKey tells them apart.
std::vector<uint8_t> BootpBench::bytes(const std::string& key) const {
    const void* value = nullptr;
    int size = PromDb::get(key.c_str(), &value);
    if (size <= 0 || !value)
        return {};
    auto* b = static_cast<const uint8_t*>(value);
    return std::vector<uint8_t>(b, b + size);
}

std::string BootpBench::text(const std::string& key) const {
    std::vector<uint8_t> b = bytes(key);
    // The search for the closing zero is bounded by the value's size, so a value stored without
    // one is taken whole.
    return std::string(reinterpret_cast<const char*>(b.data()), strnlen(reinterpret_cast<const char*>(b.data()), b.size()));
}

bool BootpBench::anyKeyStartingWith(const std::string& prefix) const {
    PdbRec* head = reinterpret_cast<PdbRec*>(kernel.area.promDbStart);
    // The records form a ring that returns to head, and head's own key is not compared. rfind from
    // position 0 matches only at the start: "bp_" finds "bp_interfaces" but not "xbp_".
    for (PdbRec* rec = head->next; rec != head; rec = rec->next)
        if (std::string(rec->key).rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::vector<std::string> BootpBench::commandLines() const {
    std::vector<std::string> lines;
    for (const auto& words : commands) {
        std::string line;
        for (const auto& w : words)
            line += (line.empty() ? "" : " ") + w;
        lines.push_back(line);
    }
    return lines;
}

namespace BootpFrames {
const uint8_t mac0[6] = {0x00, 0x00, 0xF8, 0x01, 0x02, 0x03};
const uint8_t mac1[6] = {0x00, 0x00, 0xF8, 0x01, 0x02, 0x04};
const uint8_t ip0[4] = {10, 0, 0, 2};
const uint8_t ip1[4] = {10, 1, 0, 3};

namespace {
const uint8_t serverMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t serverIp[4] = {10, 0, 0, 1};
}  // namespace

Reply replyFor(const uint8_t mac[6], const uint8_t ip[4], std::vector<uint8_t> vendorArea) {
    Reply r;
    memcpy(r.chaddr, mac, 6);
    memcpy(r.yiaddr, ip, 4);
    memcpy(r.siaddr, serverIp, 4);
    r.vendor = std::move(vendorArea);
    return r;
}

std::vector<uint8_t> option(uint8_t tag, const std::vector<uint8_t>& data) {
    // The length takes one byte, so data may have at most 255 bytes. Tag 3 with 10, 0, 0, 1
    // becomes 3, 4, 10, 0, 0, 1.
    std::vector<uint8_t> r{tag, uint8_t(data.size())};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

std::vector<uint8_t> vendor(const std::vector<std::vector<uint8_t>>& records) {
    // The four bytes that mark a BOOTP vendor area with tagged options; 255 below is the end tag.
    std::vector<uint8_t> v{99, 130, 83, 99};
    for (const auto& r : records)
        v.insert(v.end(), r.begin(), r.end());
    v.push_back(255);
    return v;
}

std::vector<uint8_t> reply(const Reply& r) {
    std::vector<uint8_t> body(300, 0);
    body[0] = 2;
    body[1] = 1;
    body[2] = 6;
    putNet32(&body[4], 0x49494949);
    memcpy(&body[16], r.yiaddr, 4);
    memcpy(&body[20], r.siaddr, 4);
    memcpy(&body[28], r.chaddr, 6);
    // Names are cut at the field's size, 64 and 128 bytes, so one that fills its field has no
    // closing zero.
    memcpy(&body[44], r.sname.data(), std::min<size_t>(r.sname.size(), 64));
    memcpy(&body[108], r.file.data(), std::min<size_t>(r.file.size(), 128));
    // The fixed part is 236 bytes and the vendor area follows it. A 10-byte area is padded from
    // 246 to 300 bytes, while a 100-byte area gives 336.
    body.resize(236);
    body.insert(body.end(), r.vendor.begin(), r.vendor.end());
    if (body.size() < 300)
        body.resize(300, 0);

    uint16_t udpLength = uint16_t(8 + body.size());
    // With a 300-byte body the UDP length is 308 and the whole frame 14 + 20 + 308 = 342 bytes.
    std::vector<uint8_t> f(14 + 20 + udpLength, 0);
    memcpy(&f[0], r.destination, 6);
    memcpy(&f[6], serverMac, 6);
    putNet16(&f[12], 0x0800);
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    putNet16(ip + 2, uint16_t(20 + udpLength));
    ip[8] = 64;
    ip[9] = 17;
    memcpy(ip + 12, serverIp, 4);
    memcpy(ip + 16, r.yiaddr, 4);
    // Computed after the other header fields are filled in and while its own field is still zero,
    // as the IP checksum requires.
    putNet16(ip + 10, internetChecksum(ip, 20));
    uint8_t* udp = ip + 20;
    putNet16(udp, 67);
    putNet16(udp + 2, r.destinationPort);
    putNet16(udp + 4, udpLength);
    memcpy(udp + 8, body.data(), body.size());
    if (r.udpChecksum) {
        // The UDP checksum also covers both IP addresses, protocol 17 and the UDP length. A result
        // of 0 is sent as 0xFFFF, because 0 in the field means that no checksum was made; without
        // udpChecksum it stays 0.
        uint32_t sum = internetSum(ip + 12, 8) + 17 + udpLength;
        uint16_t check = internetChecksum(udp, udpLength, sum);
        putNet16(udp + 6, check ? check : 0xFFFF);
    }
    return f;
}

std::vector<uint8_t> arpRequest(const uint8_t target[4]) {
    // ARP over Ethernet fills 42 bytes; zeros pad it to 60, the shortest Ethernet frame without
    // its check sequence. The target's hardware address at byte 32 stays zero, as it is what the
    // request asks for.
    std::vector<uint8_t> f(60, 0);
    memset(&f[0], 0xFF, 6);
    memcpy(&f[6], serverMac, 6);
    putNet16(&f[12], 0x0806);
    putNet16(&f[14], 1);
    putNet16(&f[16], 0x0800);
    f[18] = 6;
    f[19] = 4;
    putNet16(&f[20], 1);
    memcpy(&f[22], serverMac, 6);
    memcpy(&f[28], serverIp, 4);
    memcpy(&f[38], target, 4);
    return f;
}
}  // namespace BootpFrames
