/*
 * Maps a message buffer to numbered DFR frames and back, where frame n starts at byte n *
 * splitSize. A sender asks for the frame count and fetches each frame; a receiver calls
 * setBuffer(), then setDataSize() with the expected length, and passes arriving frames to
 * addFrame(), which refuses everything while dataLength is 0.
 */
#include "mcboot/codec/VexMulticastMessage.h"

VexMulticastMessage::VexMulticastMessage(char* data, int length, unsigned number, int frameSize)
    : dataLength(length), refData(data), messageNumber(number),
      splitSize(frameSize - VexMulticastFrame::headerSize) {}

VexMulticastMessage::VexMulticastMessage(int frameSize) : splitSize(frameSize - VexMulticastFrame::headerSize) {}

void VexMulticastMessage::setBuffer(char* data, int size) {
    msgData = refData = data;
    dataLength = 0;
    bufferLength = size;
}

// Appends at dataLength. A message made over existing data has a bufferLength of 0 and takes
// nothing until setBuffer().
int VexMulticastMessage::addData(const char* data, int size) {
    int room = bufferLength - dataLength;
    int count = size < room ? size : room;
    if (count <= 0)
        return 0;
    VexWire::copyBytes(refData + dataLength, data, count);
    dataLength += count;
    return count;
}

int VexMulticastMessage::getNumberOfFrames() const {
    if (splitSize < 1 || dataLength <= 0)
        return 0;
    // Rounds up: 2500 bytes in pieces of 1024 make three frames.
    return dataLength / splitSize + (dataLength % splitSize != 0);
}

bool VexMulticastMessage::piece(int frameNo, int64_t* offset, int* count) const {
    if (splitSize < 1 || frameNo < 0)
        return false;
    *offset = int64_t(frameNo) * splitSize;
    // An offset equal to dataLength passes and yields an empty frame, so a message of 0 bytes
    // still has a frame 0.
    if (*offset > dataLength)
        return false;
    int64_t rest = dataLength - *offset;
    *count = static_cast<int>(rest < splitSize ? rest : splitSize);
    return true;
}

VexMulticastFrame* VexMulticastMessage::getFrame(int frameNo, int sourceId) const {
    int64_t offset;
    int count;
    if (!piece(frameNo, &offset, &count))
        return nullptr;
    return new VexMulticastFrame(refData + offset, count, static_cast<int>(messageNumber), frameNo, sourceId);
}

int VexMulticastMessage::getFrame(VexMulticastFrame& frame, int frameNo, int sourceId) const {
    int64_t offset;
    int count;
    if (!piece(frameNo, &offset, &count))
        return 0;
    return frame.buildDFR(refData + offset, count, static_cast<int>(messageNumber), frameNo, sourceId);
}

int VexMulticastMessage::addFrame(const VexMulticastFrame& aFrame) {
    const char* payload = aFrame.getData();
    int frameNo = aFrame.getFrameNumber();
    if (!payload || !refData || splitSize < 1 || frameNo < 0)
        return 0;
    int64_t offset = int64_t(frameNo) * splitSize;
    // Unlike piece(), an offset equal to the length is refused, as nothing could be placed.
    if (offset >= dataLength)
        return 0;
    int64_t count = aFrame.getDataSize();
    // With 2500 bytes and pieces of 1024, frame 2 starts at 2048 and at most 452 bytes are copied.
    if (count > dataLength - offset)
        count = dataLength - offset;
    VexWire::copyBytes(refData + offset, payload, count);
    return 1;
}
