// A message of the multicast loading protocol seen as DFR frames of a fixed
// size: the sender cuts a buffer into frames, the receiver places arriving
// frames where they belong. The message never owns the bytes it refers to.
#pragma once
#include "mcboot/codec/VexMulticastFrame.h"

class VexMulticastMessage {
public:
    // A message over length bytes at data, in frames of frameSize bytes.
    VexMulticastMessage(char* data, int length, unsigned messageNumber, int frameSize);
    explicit VexMulticastMessage(int frameSize);

    char* getData() const { return refData; }
    int getDataSize() const { return dataLength; }
    int getFrameSize() const { return splitSize + VexMulticastFrame::headerSize; }
    void setMessageNumber(unsigned number) { messageNumber = number; }
    void setFrameSize(int frameSize) { splitSize = frameSize - VexMulticastFrame::headerSize; }
    void setDataSize(int size) { dataLength = size; }
    void setBuffer(char* data, int size);
    // Appends what still fits in the buffer; the count appended.
    int addData(const char* data, int size);
    // 0 when a frame carries no bytes (frame size of 32 or less).
    int getNumberOfFrames() const;
    // Frame frameNo as a new DFR owned by the caller; null for a number
    // below 0, an offset beyond the message or frames without room for data.
    VexMulticastFrame* getFrame(int frameNo, int sourceId) const;
    // The same into a frame with a capacity; 0 when refused as above or when
    // the frame cannot take it.
    int getFrame(VexMulticastFrame& frame, int frameNo, int sourceId) const;
    // Places a DFR frame's payload at its offset, never beyond dataLength; 0
    // for other types, a number below 0 or an offset at or past the end.
    int addFrame(const VexMulticastFrame& aFrame);

private:
    // The offset of frame frameNo and the bytes it carries, or false.
    bool piece(int frameNo, int64_t* offset, int* count) const;

    char* msgData = nullptr;
    int dataLength = 0;
    char* refData = nullptr;
    int bufferLength = 0;
    unsigned messageNumber = 0;
    int splitSize = 0;
};
