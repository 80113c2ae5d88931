// libFuzzer target: received frames of any bytes through the measured view
// (in place and copied), a capacity frame's build and a message's addFrame,
// with every accessor, valid and the dump. The input lies in a buffer of
// exactly its size, so any read past the received bytes is caught.
#include <stddef.h>
#include <stdint.h>
#include <vector>
#include "mcboot/codec/VexMulticastMessage.h"

namespace {

void exercise(VexMulticastFrame& frame) {
    int a, b, c, d, length, count;
    int* list;
    VexMulticastNodeId* nodes;
    char text[VexMulticastFrame::printStringSize];
    frame.getPrintString(text, 1);
    frame.getPrintString(text, 0);
    frame.valid(-1, -1);
    frame.valid(0, 100);
    if (frame.getSTRInfo(a, b, c, d, list, length))
        for (int i = 0; i < length; ++i)
            a ^= list[i];
    if (frame.getNAKList(list))
        for (int i = 0; i < frame.getDataSize() / 4; ++i)
            a ^= list[i];
    if (frame.getCONNInfo(nodes, count))
        for (int i = 0; i < count; ++i)
            a ^= nodes[i].id ^ nodes[i].hwId[7][31];
    frame.getPINGInfo(a, b);
    frame.getALIVEInfo(a);
    frame.setPINGInfo(1, 2);
    frame.setALIVEInfo(3);
    if (char* data = frame.getData())
        for (int i = 0; i < frame.getDataSize(); ++i)
            a ^= data[i];
    frame.getPrintString(text, 0);
    frame.valid(-1, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    std::vector<char> bytes(input, input + size);
    std::vector<char> again = bytes;
    int length = static_cast<int>(size);
    VexMulticastFrame view(bytes.data(), 0, length);
    exercise(view);
    VexMulticastFrame copy(again.data(), 1, length);
    exercise(copy);
    VexMulticastFrame built(2000);
    if (built.build(again.data(), length))
        exercise(built);
    std::vector<char> target(5000);
    VexMulticastMessage message(target.data(), 5000, 1, 1500);
    message.addFrame(view);
    message.addFrame(copy);
    return 0;
}
