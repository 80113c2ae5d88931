// libFuzzer target: "TftpFileBoot" and its TFTP client (TftpHandler) against
// the fake socket driver on the virtual clock. The boot load table is asked
// for at connect; then the input's steps, each an opcode byte and operands:
//   0 length bytes     a datagram from the server's transfer port
//   1 length bytes     a datagram from another port of the server
//   2 size length name the loaded system's requestBuffer(size, name)
//   3                  getBuffer, once the transfer has ended
//   4 ms               the clock moves on (ms modulo 8192)
//   5                  disconnect, then connect again
// A failed transfer resets the board (KernelReset), which ends the input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "prom/boot/TftpFileBoot.h"
#include "prom/boot/tests/FakeSockDrv.h"
#include "prom/boot/tests/fuzz/StepReader.h"

namespace {
constexpr uint16_t serverTid = 41000;
constexpr int bufferLength = 16384;

void connectDone(void*) {}

class Board {
public:
    Board() : buffer(bufferLength) {
        bench.putText("TftpServer", "10.0.2.2");
        TftpFileBoot::control(0, PendlBootDriverGetInterface, &boot);
    }
    ~Board() {
        if (TftpFileBoot::tftpHandler)
            boot.disconnect();
    }
    void connect() {
        record = PendlConnectData{};
        strcpy(record.connectData, "bootLT");
        record.connectDone = connectDone;
        record.buffer = buffer.data();
        record.bufferLength = bufferLength;
        boot.connect(0, &record);
    }
    void datagram(const std::vector<uint8_t>& bytes, uint16_t port) {
        TftpHandler* handler = TftpFileBoot::tftpHandler;
        if (handler && handler->sd >= 0 && handler->sd < int(bench.sockets.size()) &&
            bench.sockets[size_t(handler->sd)].open)
            bench.deliver(handler->sd, bytes, "10.0.2.2", port);
    }
    void run(StepReader& in) {
        while (in.more()) {
            switch (in.byte() % 6) {
            case 0: datagram(in.bytes(), serverTid); break;
            case 1: datagram(in.bytes(), uint16_t(serverTid + 1)); break;
            case 2: {
                int size = int16_t(in.word());
                std::vector<uint8_t> text = in.bytes();
                std::string name(text.begin(), text.end());
                boot.requestBuffer(size, 0, name.data());
                break;
            }
            case 3:
                if (TftpFileBoot::tftpHandler && TftpFileBoot::tftpHandler->done) {
                    char* piece = nullptr;
                    boot.getBuffer(piece);
                    boot.releaseBuffer(piece);
                }
                break;
            case 4: bench.step(in.word() % 8192); break;
            case 5:
                boot.disconnect();
                connect();
                break;
            }
            bench.take();
        }
    }

    FakeSockDrv bench;
    std::vector<char> buffer;
    PendlBootDriverInterface boot{};
    PendlConnectData record{};
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StepReader in(data, size);
    Board board;
    try {
        board.connect();
        board.run(in);
    } catch (const KernelReset&) {
    }
    return 0;
}
