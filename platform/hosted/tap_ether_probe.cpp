// tap_ether_probe TAP MAC: opens the tap-backed "eth0" as an Ethernet client
// of type 0x88B5, broadcasts "hello from eth0" until a frame of that type
// arrives (at most 10 s), prints it and exits 0 (1 on timeout or failure).
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <string>
#include "platform/hosted/tests/TapClient.h"

namespace {

constexpr uint16_t probeType = 0xB588;  // 0x88B5 in frame byte order
constexpr int timeoutMs = 10000;
constexpr int resendMs = 300;
const char greeting[] = "hello from eth0";

std::string received;

// Takes over the message: the frame is formatted into received and then handed back with
// deallocate, so nothing may point into it afterwards. The text stops at the first NUL or at
// userDataLen, whichever comes first. A later frame replaces the text of an earlier one.
void onReceive(NetMsg* msg, void*) {
    char line[200];
    // An Ethernet header starts with six bytes of destination, so the sender's address is at
    // offset 6.
    const uint8_t* s = msg->data + 6;
    snprintf(line, sizeof line, "eth0 received %u bytes from %02x:%02x:%02x:%02x:%02x:%02x: ", unsigned(msg->len),
             s[0], s[1], s[2], s[3], s[4], s[5]);
    // This alone makes received non-empty, so a frame without payload ends the loop in main too.
    received = line;
    for (uint32_t i = 0; i < msg->userDataLen && msg->userDataPtr[i]; ++i)
        received += char(msg->userDataPtr[i]);
    msg->deallocate(msg);
}

long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

void flushConsole(TestKernel& kernel) {
    fputs(kernel.printed.c_str(), stdout);
    fflush(stdout);
    kernel.printed.clear();
}

}  // namespace

int main(int argc, char** argv) {
    uint8_t mac[6];
    if (argc != 3 || !parseMac(argv[2], mac)) {
        fprintf(stderr, "usage: tap_ether_probe TAP MAC\n");
        return 2;
    }
    // The kernel has to exist before the port, which publishes "eth0" through it for the lookup
    // below.
    TestKernel kernel;
    TapEthernet port(argv[1], mac);
    KoralDriver* eth0 = Koral_driverLookup("eth0");
    if (!eth0 || eth0->init() != 0 || eth0->start() != 0) {
        flushConsole(kernel);
        return 1;
    }
    NetUser user{};
    user.proto = probeType;
    user.rxHandler = onReceive;
    eth0->open(0, nullptr, nullptr, &user);
    flushConsole(kernel);

    // Starting one resend interval in the past makes the first pass send at once instead of after
    // 300 ms.
    long start = nowMs(), lastSend = start - resendMs;
    while (received.empty() && nowMs() - start < timeoutMs) {
        if (nowMs() - lastSend >= resendMs) {
            NetMsg* msg = user.allocate(0);
            memset(msg->data, 0xFF, 6);
            memcpy(msg->data + 6, mac, 6);
            memcpy(msg->data + 12, &probeType, 2);
            // sizeof counts the closing NUL: 15 characters and the NUL make 16 payload bytes, and
            // the NUL ends the text for a receiver that reads like onReceive.
            memcpy(msg->userDataPtr, greeting, sizeof greeting);
            msg->len = EthFrame::headerLength + sizeof greeting;
            if (user.sendMsg(&user, msg) == 0)
                printf("eth0 sent %u bytes\n", unsigned(msg->len));
            else
                msg->deallocate(msg);
            fflush(stdout);
            lastSend = nowMs();
        }
        // The 50 ms limit keeps the loop turning on a silent tap, so the resend interval and the
        // 10 s deadline are still checked.
        pollfd waiting = {port.descriptor(), POLLIN, 0};
        ::poll(&waiting, 1, 50);
        port.poll();
        flushConsole(kernel);
    }
    if (received.empty()) {
        printf("eth0 received nothing\n");
        return 1;
    }
    printf("%s\n", received.c_str());
    return 0;
}
