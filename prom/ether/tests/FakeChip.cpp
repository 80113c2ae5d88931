/*
 * Supplies the fake chip's kind, buffer memory and interrupt pass. Blocks live in a static list
 * until resetFakeKind() clears it, so buffer pointers are dead after a reset. A pass handles
 * completions before received frames, and reports false once both are used up.
 */
#include "prom/ether/tests/FakeChip.h"
#include <string.h>
#include "prom/ether/EthUnitEntries.h"

namespace {
std::vector<std::unique_ptr<uint8_t[]>>& blocks() {
    static std::vector<std::unique_ptr<uint8_t[]>> b;
    return b;
}
void* fakeAllocate(uint32_t bytes) {
    if (fakeOutOfMemory)
        return nullptr;
    blocks().emplace_back(new uint8_t[bytes]());
    return blocks().back().get();
}
}  // namespace

bool fakeOutOfMemory;
const uint8_t FakeChip::defaultMac[6] = {0x00, 0x00, 0xF8, 0x01, 0x02, 0x03};

EthDeviceKind fakeKind = {0x1011, 0x0009, 32, 8, true, fakeAllocate, EthUnitTables<fakeKind>::table, {}};

void resetFakeKind() {
    blocks().clear();
    fakeOutOfMemory = false;
    for (auto& d : fakeKind.drvArray)
        d = nullptr;
}

bool FakeChip::interruptPass() {
    ++passes;
    if (storm)
        return true;
    if (!completions && received.empty())
        return false;
    bool completed = false;
    // Completions beyond the frames in flight are dropped, not saved for later sends.
    for (; completions && inFlight(); --completions)
        completed |= completeTxSlot();
    completions = 0;
    if (completed)
        wakeIfWaiting();
    while (!received.empty()) {
        std::vector<uint8_t> frame = received.front();
        received.pop_front();
        NetMsg* msg = allocate(0);
        if (!msg) {
            ++stats.rx_dropped;
            continue;
        }
        if (!frame.empty())
            memcpy(msg->data, frame.data(), frame.size());
        // Test frames carry no FCS, so its 4 bytes are added to the length as the chip would
        // report it.
        if (deliverReceived(msg, uint32_t(frame.size()) + 4))
            ++stats.rx_packets;
    }
    return true;
}
