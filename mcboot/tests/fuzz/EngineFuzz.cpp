// libFuzzer target: frames from the load server into the boot state machine
// and the protocol engine of a connected board, on the PROM kernel of the
// hosted board with a fake transport (the engine tests' bench). The board is
// connected first (ICONN naming it, the first PING); then the input's steps,
// each an opcode byte and operands:
//   0 length bytes   a frame received on interface 0 (from a signal)
//   1 length bytes   the same from an interrupt
// The transports hand on only bytes that hold a whole frame; so does this.
//   2                the transport reports every accepted send as written
//   3 ms             the clock moves on (ms modulo 4096)
//   4                the loaded system asks for the next message and takes
//                    its pieces (requestBuffer, getBuffer, releaseBuffer)
//   5                the loaded system disconnects
#include <stddef.h>
#include <stdint.h>
#include "mcboot/tests/engine/EngineBench.h"
#include "prom/boot/tests/fuzz/StepReader.h"

namespace {

class EngineRun : public EngineBench {
public:
    EngineRun() {
        SetUpTestSuite();
        SetUp();
    }
    ~EngineRun() override { TearDown(); }
    void TestBody() override {}

    void run(StepReader& in) {
        connectBoard();
        while (in.more()) {
            switch (in.byte() % 6) {
            case 0: receive(in.bytes(), false); break;
            case 1: receive(in.bytes(), true); break;
            case 2: fake().deliverAllWrites(); break;
            case 3: stepMs(in.word() % 4096); break;
            case 4: takePieces(); break;
            case 5: calls.disconnect(); break;
            }
            fake().sent.clear();
        }
    }

private:
    void receive(Bytes frame, bool fromInterrupt) {
        if (!VexMulticastFrame::holdsWholeFrame(reinterpret_cast<const char*>(frame.data()), int(frame.size())))
            return;
        if (fromInterrupt)
            fake().feedFromInterrupt(frame);
        else
            fake().feed(frame);
    }
    void takePieces() {
        if (calls.requestBuffer(0, 0, nullptr) != 0)
            return;
        char* piece = nullptr;
        for (int i = 0; i < 2 && calls.getBuffer(piece) > 0; ++i)
            calls.releaseBuffer(piece);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StepReader in(data, size);
    EngineRun run;
    run.run(in);
    return 0;
}
