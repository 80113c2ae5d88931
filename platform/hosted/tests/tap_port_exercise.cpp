// tap_port_exercise MODE TAP MAC [SEED COUNT]: the tap port's impairment
// knob and address filter against Linux, on the hosted board's virtual clock
// (frames of type 0x88B5; "ready" once the port is attached).
//   burst SEED COUNT  knob on (duplicates, reordering, delays); after "go" on
//                     stdin sends COUNT numbered frames back to back, takes
//                     the frames Linux queued, lets the clock run until nothing
//                     is held, sends "end" with the knob off and prints the
//                     received payloads in order.
//   refuse            every transmit frame held 10 ms: nine sends back to back,
//                     then the clock stepped past the delay.
//   filter            joins group 01:00:5e:00:00:01 and prints what arrives
//                     until a frame says "end" (at most 30 s).
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/tests/TapClient.h"

namespace {

constexpr uint16_t exerciseType = 0x88B5;
const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t joinedGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
constexpr int inputWaitMs = 120000;

void noInterrupts(unsigned, void*) {}

void step(TapClient& c, uint32_t us) {
    HostedBoard::stepMicroseconds(us);
    c.port.poll();
}

int sendText(TapClient& c, const char* text) { return c.send(0, broadcast, text, uint32_t(strlen(text) + 1)); }

bool waitForGo() {
    pollfd in = {0, POLLIN, 0};
    char line[16];
    return ::poll(&in, 1, inputWaitMs) == 1 && fgets(line, sizeof line, stdin) && strncmp(line, "go", 2) == 0;
}

int burst(TapClient& c, uint64_t seed, unsigned count) {
    TapImpairmentSettings knob;
    knob.seed = seed;
    knob.duplicatePercent = 25;
    knob.reorderPercent = 25;
    knob.delayPercent = 25;
    knob.delayMicros = 3000;
    knob.reorderBoundMicros = 5000;
    c.port.impair(knob);
    puts("ready");
    fflush(stdout);
    if (!waitForGo()) {
        puts("no go");
        return 1;
    }
    for (unsigned i = 0; i < count; ++i) {
        char text[32];
        snprintf(text, sizeof text, "frame %u", i);
        for (unsigned tries = 0; sendText(c, text) != 0; ++tries) {
            if (tries == 1000) {
                printf("send of %s refused for good\n", text);
                return 1;
            }
            step(c, 100);
        }
        step(c, 100);
    }
    for (unsigned ms = 0; ms < 1000 && c.port.nextDue(); ++ms)
        step(c, 1000);
    step(c, 1000);
    c.port.impair(TapImpairmentSettings());
    sendText(c, "end");
    step(c, 1000);
    printf("received:");
    for (const auto& r : c.received)
        printf(" [%s]", r.text().c_str());
    printf("\n");
    return 0;
}

int refuse(TapClient& c) {
    TapImpairmentSettings knob;
    knob.seed = 1;
    knob.delayPercent = 100;
    knob.delayMicros = 10000;
    c.port.impair(knob);
    for (unsigned i = 1; i <= 9; ++i)
        printf("send %u: %s\n", i, sendText(c, "held") == 0 ? "queued" : "refused");
    auto report = [&](const char* when) {
        printf("%s: tx_packets %u wake-ups %u\n", when, unsigned(c.port.statistics().tx_packets), c.wakeUps);
    };
    step(c, 9000);
    report("after 9 ms");
    step(c, 1000);
    report("after 10 ms");
    printf("send 10: %s\n", sendText(c, "held") == 0 ? "queued" : "refused");
    return 0;
}

long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

int filter(TapClient& c) {
    c.users[0].updateMC_filter(&c.users[0], 1, const_cast<uint8_t*>(joinedGroup));
    puts("ready");
    fflush(stdout);
    long start = nowMs();
    while (nowMs() - start < 30000) {
        pollfd waiting = {c.port.descriptor(), POLLIN, 0};
        ::poll(&waiting, 1, 100);
        c.port.poll();
        for (const auto& r : c.received)
            if (r.text() == "end") {
                for (const auto& shown : c.received)
                    printf("received [%s]\n", shown.text().c_str());
                return 0;
            }
    }
    puts("no end frame");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    uint8_t mac[6];
    if (argc < 4 || !parseMac(argv[3], mac)) {
        fprintf(stderr, "usage: tap_port_exercise burst|refuse|filter TAP MAC [SEED COUNT]\n");
        return 2;
    }
    const char* mode = argv[1];
    HostedBoard::powerOn(noInterrupts);
    TapClient client(argv[2], mac, {exerciseType});
    client.flushConsole();
    if (!client.ok())
        return 1;
    int result = 2;
    if (strcmp(mode, "burst") == 0 && argc == 6)
        result = burst(client, strtoull(argv[4], nullptr, 0), unsigned(strtoul(argv[5], nullptr, 0)));
    else if (strcmp(mode, "refuse") == 0)
        result = refuse(client);
    else if (strcmp(mode, "filter") == 0)
        result = filter(client);
    else
        fprintf(stderr, "tap_port_exercise: unknown mode or arguments\n");
    client.flushConsole();
    fflush(stdout);
    return result;
}
