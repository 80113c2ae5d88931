// The multicast client as the test image's extra check: its ring lies in
// memory that the PROM leaves free below its heap.
#include "platform/koral/mcclient/MulticastClient.h"

namespace {
constexpr uint32_t ringStart = 0x1000000;  // 16 MB
constexpr uint32_t ringSize = 0x800000;    // 8 MB, below the PROM's heap at 32 MB
constexpr unsigned waitMs = 120000;
}  // namespace

bool multicastClientCheck() {
    MulticastClientOptions o{reinterpret_cast<char*>(ringStart), ringSize, waitMs, waitMs, false, false, nullptr};
    return multicastClientRun(o);
}
