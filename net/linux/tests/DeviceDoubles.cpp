// The device layer's double: pool buffers from the host heap, counted, and
// answers set by the test.
#include <algorithm>
#include "net/linux/tests/StackDoubles.h"

using doubles::current;

namespace {
constexpr unsigned bufferBytes = 4096;
// Bytes kept free in front of data.
constexpr unsigned headroom = 34;

// Reverses the counts of dev_allocate. The message header starts the block, so msg is the pointer
// delete[] needs.
void giveBack(NetMsg* msg) {
    --current.handedOut;
    ++current.freeBuffers;
    delete[] reinterpret_cast<uint8_t*>(msg);
}
}  // namespace

// Device layer.
void dev_init() { doubles::record("dev_init"); }
NetMsg* dev_allocate(int size) {
    // A refusal returns null and leaves both counts unchanged.
    if (current.freeBuffers <= 0 || size > int(bufferBytes))
        return nullptr;
    --current.freeBuffers;
    ++current.handedOut;
    // The closing parentheses zero the whole block.
    auto* block = new uint8_t[sizeof(NetMsg) + headroom + bufferBytes]();
    auto* msg = reinterpret_cast<NetMsg*>(block);
    msg->deallocate = giveBack;
    msg->data = block + sizeof(NetMsg) + headroom;
    msg->len = uint32_t(size);
    return msg;
}
int dev_bufcheck(sock*, int size) {
    current.bufchecks.push_back(size);
    // The limit itself still passes.
    return size <= current.bufcheckBytes;
}
int dev_ioctl(unsigned cmd, void*) {
    current.ioctls.push_back(cmd);
    return 0;
}
int ip_chk_addr(uint32_t addr) {
    if (std::find(current.ownAddresses.begin(), current.ownAddresses.end(), addr) != current.ownAddresses.end())
        return IS_MYADDR;
    // On a little-endian host the low byte is the first octet: 239 is 0xEF, and masked it gives
    // 0xE0. Own addresses are matched earlier.
    return (addr & 0xF0) == 0xE0 ? IS_MULTICAST : 0;  // network order: first byte 224..239
}
uint32_t ip_my_addr() { return current.myAddr; }

