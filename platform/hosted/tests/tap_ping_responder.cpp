// tap_ping_responder TAP MAC IP: a test responder on the hosted board in
// real-time mode. The board's timer runs at 100 Hz, its halt sleeps until the
// tap is readable or the next tick; nothing steps the clock by hand. ARP
// requests and ICMP echo requests for IP are answered through the tap port
// (at most 300 s, then exit 0). Prints "ready" once attached, and a line per
// answer.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <vector>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/tests/TapClient.h"
#include "prom/kernel/PortIo.h"

namespace {

constexpr uint16_t arpType = 0x0806;
constexpr uint16_t ipType = 0x0800;
constexpr unsigned arpChannel = 0;
constexpr unsigned ipChannel = 1;
constexpr uint32_t tickHz = 100;
constexpr uint64_t lifetimeMicros = 300ull * 1000000;

unsigned ticks;

void onInterrupt(unsigned line, void*) {
    if (line == 0)
        ++ticks;
}

uint16_t checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (length & 1)
        sum += uint32_t(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void putChecksum(uint8_t* at, const uint8_t* data, size_t length) {
    at[0] = at[1] = 0;
    uint16_t sum = checksum(data, length);
    at[0] = uint8_t(sum >> 8);
    at[1] = uint8_t(sum);
}

void answerArp(TapClient& c, const std::vector<uint8_t>& frame, const uint8_t ip[4]) {
    const uint8_t* a = frame.data() + EthFrame::headerLength;
    if (frame.size() < EthFrame::headerLength + 28 || a[7] != 1 || memcmp(a + 24, ip, 4) != 0)
        return;  // not a request for us
    uint8_t reply[28];
    memcpy(reply, a, 6);  // hardware and protocol types and lengths
    reply[6] = 0;
    reply[7] = 2;
    memcpy(reply + 8, c.port.sa(), 6);
    memcpy(reply + 14, ip, 4);
    memcpy(reply + 18, a + 8, 10);  // the asker's addresses
    if (c.send(arpChannel, frame.data() + 6, reply, sizeof reply) == 0)
        printf("answered ARP at tick %u\n", ticks);
}

void answerEcho(TapClient& c, const std::vector<uint8_t>& frame, const uint8_t ip[4]) {
    std::vector<uint8_t> packet(frame.begin() + EthFrame::headerLength, frame.end());
    if (packet.size() < 20)
        return;
    size_t headerLength = (packet[0] & 15) * 4u;
    size_t total = size_t(packet[2] << 8 | packet[3]);
    if (headerLength < 20 || total > packet.size() || total < headerLength + 8 || packet[9] != 1 ||
        memcmp(&packet[16], ip, 4) != 0 || packet[headerLength] != 8)
        return;  // not an echo request for us
    packet.resize(total);
    uint8_t source[4];
    memcpy(source, &packet[12], 4);
    memcpy(&packet[12], ip, 4);
    memcpy(&packet[16], source, 4);
    packet[8] = 64;
    putChecksum(&packet[10], packet.data(), headerLength);
    packet[headerLength] = 0;
    putChecksum(&packet[headerLength + 2], &packet[headerLength], total - headerLength);
    unsigned sequence = unsigned(packet[headerLength + 6] << 8 | packet[headerLength + 7]);
    if (c.send(ipChannel, frame.data() + 6, packet.data(), uint32_t(packet.size())) == 0)
        printf("answered echo %u at tick %u\n", sequence, ticks);
}

void startTimer() {
    uint32_t divisor = HostedBoard::pitInputHz / tickHz;
    outb(0x43, 0x34);  // channel 0, low then high byte, rate generator
    outb(0x40, uint8_t(divisor));
    outb(0x40, uint8_t(divisor >> 8));
    outb(0x21, 0xFE);  // line 0 only
    HostedBoard::setInterruptFlag(true);
}

}  // namespace

int main(int argc, char** argv) {
    uint8_t mac[6], ip[4];
    if (argc != 4 || !parseMac(argv[2], mac) || inet_pton(AF_INET, argv[3], ip) != 1) {
        fprintf(stderr, "usage: tap_ping_responder TAP MAC IP\n");
        return 2;
    }
    HostedBoard::powerOn(onInterrupt);
    TapClient client(argv[1], mac, {arpType, ipType});
    client.flushConsole();
    if (!client.ok())
        return 1;
    startTimer();
    HostedBoard::useRealTime(true);
    puts("ready");
    fflush(stdout);
    while (HostedBoard::nowMicroseconds() < lifetimeMicros) {
        HostedBoard::waitForTick();
        for (const auto& r : client.received) {
            if (r.channel == arpChannel)
                answerArp(client, r.frame, ip);
            else
                answerEcho(client, r.frame, ip);
        }
        client.received.clear();
        client.flushConsole();
        fflush(stdout);
    }
    return 0;
}
