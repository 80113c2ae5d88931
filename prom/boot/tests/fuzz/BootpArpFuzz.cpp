// libFuzzer target: frames on the ports' ARP channels while a BOOTP run is
// active. eth0 has its address from a reply, eth1 none. Then the input's
// steps, each an opcode byte and operands:
//   0 length bytes   a frame received on eth0 (at most 1514 bytes kept)
//   1 length bytes   a frame received on eth1
//   2 ms             the clock moves on (ms modulo 4096)
//   3                eth0's link goes down (answers are refused and retried)
//   4                eth0's link comes up
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <vector>
#include "prom/boot/tests/BootpBench.h"
#include "prom/boot/tests/fuzz/StepReader.h"

namespace {
// What a chip hands over: at most a whole Ethernet frame without its CRC.
std::vector<uint8_t> frame(StepReader& in) {
    std::vector<uint8_t> bytes = in.bytes();
    if (bytes.size() > 1514)
        bytes.resize(1514);
    return bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace BootpFrames;
    StepReader in(data, size);
    BootpBench bench;
    FakeChip& eth0 = bench.addPort(mac0);
    FakeChip& eth1 = bench.addPort(mac1);
    try {
        bench.startRun();
        bench.step(1);
        eth0.receive(reply(replyFor(mac0, ip0)));
        bench.step(5);
        while (in.more()) {
            switch (in.byte() % 5) {
            case 0: eth0.receive(frame(in)); break;
            case 1: eth1.receive(frame(in)); break;
            case 2: bench.step(in.word() % 4096); break;
            case 3: eth0.linkDown(); break;
            case 4: eth0.linkUp(); break;
            }
        }
    } catch (const KernelReset&) {
    }
    return 0;
}
