// libFuzzer target: any frame on a port's IPv4 channel through the reply
// prefilter and, when taken, into a frame's reply handling and vendor walk.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <vector>
#include "prom/boot/BpFrame.h"

extern "C" int Koral_driverPrintf(const char*, ...) { return 0; }

namespace {
const uint8_t ownMac[6] = {0x00, 0x00, 0xF8, 0x01, 0x02, 0x03};

class StillPort final : public BpEtherDriver {
public:
    bool isOpen() const override { return true; }
    bool open() override { return true; }
    void close() override {}
    BpHardwareAddress address() const override { return {ownMac, 6}; }
    NetMsg* allocateBuffer() override { return nullptr; }
    int send(NetMsg*) override { return -1; }
    const char* name() const override { return "eth0"; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1514)
        return 0;
    // The frame sits in a buffer of exactly its length, so a read past it is caught.
    std::vector<uint8_t> frame(data, data + size);
    NetMsg msg{};
    msg.data = frame.data();
    msg.len = uint32_t(size);
    if (!BpFrame::messagePreFilter(&msg))
        return 0;
    BpHardwareAddress client = BpFrame::clientAddress(&msg);
    if (client.secondValue == 6 && memcmp(client.firstValue, ownMac, 6) == 0) {
        StillPort port;
        BpFrame frameState(&port);
        frameState.message(&msg);
        memcpy(frame.data(), ownMac, 6);  // now as arrived directly
        frameState.message(&msg);
    }
    return 0;
}
