/*
 * Builds and reads load module messages in a flat buffer. Numbers pass through readWord and
 * writeWord, which work byte by byte and so depend on neither the processor's byte order nor
 * alignment. Each access helper first checks for a null buffer.
 */
#include "oslib/message/VexLmDistributionMessage.h"

VexLmDistributionMessage::VexLmDistributionMessage(char* message) : buffer(message) {}

VexLmDistributionMessage::VexLmDistributionMessage(unsigned dataLength) : buffer(nullptr) {
    // The largest length accepted makes the sum exactly the highest unsigned value; one more would
    // wrap it to 0.
    if (dataLength > ~0u - DataOffset)
        return;
    buffer = new char[dataLength + DataOffset];
    setDataLength(dataLength);
}

VexLmDistributionMessage::VexLmDistributionMessage(char* message, unsigned dataLength) : buffer(message) {
    setDataLength(dataLength);
}

VexLmDistributionMessage::~VexLmDistributionMessage() {}

unsigned VexLmDistributionMessage::getDataLength() const {
    unsigned length = getMsgLength();
    // A Length of 100 gives 36; one of 40 gives 0 instead of wrapping.
    return length < DataOffset ? 0 : length - DataOffset;
}

uint32_t VexLmDistributionMessage::readWord(unsigned offset) const {
    if (!buffer)
        return 0;
    auto* bytes = reinterpret_cast<const uint8_t*>(buffer + offset);
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

void VexLmDistributionMessage::writeWord(unsigned offset, uint32_t value) {
    if (!buffer)
        return;
    auto* bytes = reinterpret_cast<uint8_t*>(buffer + offset);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void VexLmDistributionMessage::writeText(unsigned offset, unsigned size, const char* text) {
    if (!buffer)
        return;
    char* to = buffer + offset;
    unsigned n = 0;
    // Stops one short of size to leave room for the NUL: with size 16 at most 15 characters are
    // copied. Bytes behind the NUL keep their old contents.
    for (; n + 1 < size && text[n]; ++n)
        to[n] = text[n];
    to[n] = 0;
}

void VexLmDistributionMessage::writeData(unsigned dataLength, const char* source) {
    if (!buffer)
        return;
    // The buffer must have room for dataLength bytes behind the header, as its capacity is not
    // known here.
    char* to = buffer + DataOffset;
    for (unsigned i = 0; i < dataLength; ++i)
        to[i] = source[i];
    setDataLength(dataLength);
}
