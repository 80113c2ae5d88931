// libFuzzer target: the loader's TFTP client (PendlTftp) fetching the
// loadable PROM into its load area, against the fake socket driver on the
// virtual clock. BOOTP left two interfaces with servers; the first request
// goes out at the start. Then the input's steps, each an opcode byte and
// operands:
//   0 length bytes   a datagram from the first server's transfer port
//   1 length bytes   a datagram from another port of that server
//   2 length bytes   a datagram from the second server
//   3 ms             the clock moves on (ms modulo 32768)
// A reset of the board (KernelReset) ends the input.
#include <stddef.h>
#include <stdint.h>
#include <vector>
#include "prom/boot/PendlPromLoader.h"
#include "prom/boot/tests/FakeSockDrv.h"
#include "prom/boot/tests/fuzz/StepReader.h"

namespace {
constexpr uint16_t serverTid = 40001;

void datagram(FakeSockDrv& bench, const std::vector<uint8_t>& bytes, const char* from, uint16_t port) {
    int sd = PendlTftp::sd;
    if (sd >= 0 && sd < int(bench.sockets.size()) && bench.sockets[size_t(sd)].open)
        bench.deliver(sd, bytes, from, port);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StepReader in(data, size);
    std::vector<uint8_t> area(PendlPromLoader::loadAreaSize);
    FakeSockDrv bench;
    PendlTftp::reset();
    bench.putText("bp_interfaces", "eth0:eth1");
    bench.putAddress("bp_eth0_serveraddress", "10.0.0.1");
    bench.putText("bp_eth0_fileName", "koral.img");
    bench.putAddress("bp_eth1_serveraddress", "10.0.1.1");
    try {
        PendlPromLoader::startTransfer(area.data());
        while (in.more()) {
            switch (in.byte() % 4) {
            case 0: datagram(bench, in.bytes(), "10.0.0.1", serverTid); break;
            case 1: datagram(bench, in.bytes(), "10.0.0.1", serverTid + 1); break;
            case 2: datagram(bench, in.bytes(), "10.0.1.1", serverTid); break;
            case 3: bench.step(in.word() % 32768); break;
            }
            bench.take();
        }
    } catch (const KernelReset&) {
    }
    PendlTftp::reset();
    PendlPromLoader::module = nullptr;
    return 0;
}
