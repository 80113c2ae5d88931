/*
 * Builds and reads the big-endian frames of the loading protocol with one class, which is a view
 * on bytes held elsewhere, an owned frame filled by its constructor, or an owned buffer with a
 * capacity that the build operations refill. Constructors and builders check the size first in 64
 * bits, through own() or fits(), and then share the fill functions, which write without checking.
 * Received bytes pass through makeView(), which settles frameSize and malformed; the typed
 * accessors and valid() rest on both. Call valid() before an accessor that hands out a list,
 * because those swap the list words in place.
 */
#include "mcboot/codec/VexMulticastFrame.h"

using VexWire::copyBytes;
using VexWire::readWord;
using VexWire::writeWord;

namespace {

// frameSize is an int, so a larger frame could not be recorded.
constexpr int64_t largestFrame = 0x7FFFFFFF;
constexpr int strListOffset = 48;

// Indexed by the type word, so the order must follow VexFrameType from SET = 0 to ICONN = 14.
const char* const typeNames[] = {"SET", "STR",   "ETR", "DFR", "RDY", "ACK", "NAK",  "PING",
                                 "ALIVE", "CONN", "CONND", "DISCN", "SUS", "RES", "ICONN"};

// The dump's text, written without the C library's formatting.
class Writer {
public:
    // The writer does not know how large out is; the caller must provide room for the whole text
    // and its NUL.
    explicit Writer(char* out) : buffer(out) {}
    void text(const char* s) {
        while (*s)
            buffer[length++] = *s++;
    }
    void unsignedNumber(uint32_t value) {
        // Ten digits hold the largest value, 4294967295. They are produced lowest first and copied
        // out in reverse; the do loop gives 0 its one digit.
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        while (n)
            buffer[length++] = digits[--n];
    }
    void number(int32_t value) {
        if (value < 0)
            buffer[length++] = '-';
        // Negating as unsigned also covers the lowest value: -2147483648 becomes 2147483648, which
        // an int32_t cannot hold.
        unsignedNumber(value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value));
    }
    void hex8(uint32_t value) {
        for (int shift = 28; shift >= 0; shift -= 4)
            buffer[length++] = "0123456789abcdef"[value >> shift & 0xF];
    }
    // The NUL is written but not counted in the returned length.
    int finish() {
        buffer[length] = 0;
        return length;
    }

private:
    char* buffer;
    int length = 0;
};

}  // namespace

bool VexMulticastFrame::counted(int type) {
    return type == STR || type == DFR || type == NAK || type == CONN || type == ICONN;
}

// For types that are not counted the DataSize word is ignored. The sum is made in 64 bits because
// 32 + 2147483647 would overflow an int.
int64_t VexMulticastFrame::sizeFromHeader(int type, int dataSize) {
    if (counted(type))
        return headerSize + int64_t(dataSize);
    return sizeOfOther(type);
}

int64_t VexMulticastFrame::sizeOfOther(int type) {
    return type == PING ? pingSize : type == ALIVE ? aliveSize : headerSize;
}

bool VexMulticastFrame::holdsWholeFrame(const char* frStr, int held) {
    if (!frStr || held < headerSize)
        return false;
    // The length test above must come first, since type and DataSize are read from the header
    // bytes. An STR with DataSize 28 then needs 32 + 28 = 60 held bytes, a PING needs 40 whatever
    // its DataSize says. Extra bytes after the frame do no harm to the answer.
    int type = readWord(frStr);
    int dataSize = readWord(frStr + 12);
    if (counted(type) && (dataSize < 0 || (type == STR && dataSize < strFixedSize)))
        return false;
    return sizeFromHeader(type, dataSize) <= held;
}

// Gets the buffer and points data and header into it. On refusal the fields keep their initial
// values, which is the empty object, so callers must not fill the frame after false.
bool VexMulticastFrame::own(int64_t size) {
    if (size < 1 || size > largestFrame)
        return false;
    frame = new char[size];
    if (!frame)
        return false;
    data = frame + headerSize;
    header = reinterpret_cast<VexMulticastFrameHeader*>(frame);
    allocated = 1;
    frameSize = static_cast<int>(size);
    return true;
}

// Settles the size from the header, capped by receivedLength; -1 there means the length is unknown
// and the header is believed. Bytes that arrived beyond the announced size are left out of the
// frame.
void VexMulticastFrame::makeView(char* frStr, int doCopy, int64_t receivedLength) {
    if (!frStr)
        return;
    int64_t size;
    bool bad;
    // Fewer than 32 bytes arrived, so the header words must not be read.
    if (receivedLength >= 0 && receivedLength < headerSize) {
        size = receivedLength;
        bad = true;
    } else {
        int type = readWord(frStr);
        int dataSize = readWord(frStr + 12);
        size = sizeFromHeader(type, dataSize);
        bad = counted(type) && (dataSize < 0 || (type == STR && dataSize < strFixedSize));
        // The DataSize cannot be used for a size here, so the frame spans what arrived, or just
        // the header when that is unknown.
        if (bad)
            size = receivedLength >= 0 ? receivedLength : headerSize;
        else if (receivedLength >= 0 && size > receivedLength) {
            // A DFR with DataSize 100 announces 132 bytes; if 60 arrived, frameSize becomes 60 and
            // the frame is malformed, which keeps later reads and the copy below inside the
            // received bytes.
            bad = true;
            size = receivedLength;
        }
    }
    if (doCopy) {
        if (!own(size))
            return;
        copyBytes(frame, frStr, size);
    } else {
        // allocated stays 0, so the destructor leaves these bytes alone; they must outlive the
        // view.
        frame = frStr;
        data = frame + headerSize;
        header = reinterpret_cast<VexMulticastFrameHeader*>(frame);
        frameSize = static_cast<int>(size);
    }
    malformed = bad;
}

VexMulticastFrame::VexMulticastFrame(char* frStr, int doCopy) { makeView(frStr, doCopy, -1); }

VexMulticastFrame::VexMulticastFrame(char* frStr, int doCopy, int receivedLength) {
    // A negative length becomes 0, as -1 would tell makeView() to believe the header.
    makeView(frStr, doCopy, receivedLength < 0 ? 0 : receivedLength);
}

VexMulticastFrame::VexMulticastFrame(const char* binStr, int dataSize, int aMsgNo, int aFrNo, int aSourceId) {
    // The sign is tested before own(), because -1 would give a size of 31, which own() accepts.
    if (dataSize >= 0 && own(headerSize + int64_t(dataSize)))
        fillDFR(binStr, dataSize, aMsgNo, aFrNo, aSourceId);
}

VexMulticastFrame::VexMulticastFrame(const int* aList, int aListLength, VexSelectType aSelectFlag, int aMsgNo,
                                     int aMsgSize, int aFrameSize, int nFrames, int aSourceId) {
    if (aListLength >= 0 && own(strListOffset + 4 * int64_t(aListLength)))
        fillSTR(aList, aListLength, aSelectFlag, aMsgNo, aMsgSize, aFrameSize, nFrames, aSourceId);
}

VexMulticastFrame::VexMulticastFrame(const int* frList, int aFrListLength, int aMsgNo, int aSourceId) {
    if (aFrListLength >= 0 && own(headerSize + 4 * int64_t(aFrListLength)))
        fillNAK(frList, aFrListLength, aMsgNo, aSourceId);
}

VexMulticastFrame::VexMulticastFrame(const VexMulticastNodeId* nodeIdList, int noOfNodeId, int aSourceId) {
    if (noOfNodeId >= 0 && own(headerSize + nodeIdSize * int64_t(noOfNodeId)))
        fillCONN(nodeIdList, noOfNodeId, aSourceId);
}

VexMulticastFrame::VexMulticastFrame(VexFrameType aType, int aSourceId, int aMsgNo, int aFrNo) {
    if (!own(sizeOfOther(aType)))
        return;
    // These types carry no counted payload, which a DataSize of -1 expresses.
    writeHeader(aType, aMsgNo, aFrNo, -1, aSourceId);
    if (aType == PING) {
        writeWord(frame + 32, -1);
        writeWord(frame + 36, 0);
    } else if (aType == ALIVE) {
        writeWord(frame + 32, 0);
    }
    // A counted type made here has DataSize -1 and no payload, so it is marked malformed and the
    // typed accessors refuse it.
    malformed = counted(aType);
}

VexMulticastFrame::VexMulticastFrame(int aMaxFrameSize) {
    if (aMaxFrameSize < headerSize || !own(aMaxFrameSize))
        return;
    VexWire::fillBytes(frame, 0, aMaxFrameSize);
    // A capacity other than 0 is what admits the build operations, through fits(). own() set
    // frameSize to the full buffer; it is cut back to the header until a build sets the real size.
    maxFrameSize = aMaxFrameSize;
    frameSize = headerSize;
}

VexMulticastFrame::~VexMulticastFrame() {
    if (allocated)
        delete[] frame;
}

// Checksum, DestId and Key are reset to 0, so set them after a build, not before.
void VexMulticastFrame::writeHeader(int type, int msgNo, int frNo, int dataSize, int sourceId) {
    const int words[8] = {type, msgNo, frNo, dataSize, sourceId, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        writeWord(frame + 4 * i, words[i]);
}

// The fill functions rely on the caller having checked a count from 0 up and the room for it; that
// check also keeps their int arithmetic from overflowing.
void VexMulticastFrame::fillDFR(const char* binStr, int dataSize, int aMsgNo, int aFrNo, int aSourceId) {
    writeHeader(DFR, aMsgNo, aFrNo, dataSize, aSourceId);
    copyBytes(data, binStr, dataSize);
    frameSize = headerSize + dataSize;
    malformed = 0;
}

void VexMulticastFrame::fillSTR(const int* aList, int aListLength, VexSelectType aSelectFlag, int aMsgNo,
                                int aMsgSize, int aFrameSize, int nFrames, int aSourceId) {
    // DataSize counts the four fixed words and the list: three entries give 16 + 12 = 28 and a
    // frame of 60 bytes. No closing 0 is added, so aList must contain one for valid() to accept
    // the frame.
    writeHeader(STR, aMsgNo, -1, strFixedSize + 4 * aListLength, aSourceId);
    writeWord(frame + 32, aMsgSize);
    writeWord(frame + 36, aFrameSize);
    writeWord(frame + 40, nFrames);
    writeWord(frame + 44, aSelectFlag);
    for (int i = 0; i < aListLength; ++i)
        writeWord(frame + strListOffset + 4 * i, aList[i]);
    frameSize = strListOffset + 4 * aListLength;
    malformed = 0;
}

void VexMulticastFrame::fillNAK(const int* frList, int aFrListLength, int aMsgNo, int aSourceId) {
    // Five frame numbers give DataSize 20 and a frame of 52 bytes. As with STR, the 0 that valid()
    // looks for must come from the list itself.
    writeHeader(NAK, aMsgNo, -1, 4 * aFrListLength, aSourceId);
    for (int i = 0; i < aFrListLength; ++i)
        writeWord(data + 4 * i, frList[i]);
    frameSize = headerSize + 4 * aFrListLength;
    malformed = 0;
}

void VexMulticastFrame::fillCONN(const VexMulticastNodeId* nodeIdList, int noOfNodeId, int aSourceId) {
    writeHeader(CONN, -1, -1, nodeIdSize * noOfNodeId, aSourceId);
    for (int n = 0; n < noOfNodeId; ++n) {
        const VexMulticastNodeId& node = nodeIdList[n];
        char* to = data + nodeIdSize * n;
        // The address texts are plain bytes and are copied as they are; the twelve words after
        // them are converted one by one. Within a record the lengths start at byte 256 and the
        // tail at 288.
        copyBytes(to, node.hwId[0], sizeof node.hwId);
        for (int i = 0; i < VexMulticastNodeId::addresses; ++i)
            writeWord(to + sizeof node.hwId + 4 * i, node.hwIdlens[i]);
        const int32_t tail[4] = {node.hwIdSize, node.id, node.net, node.spare};
        for (int i = 0; i < 4; ++i)
            writeWord(to + offsetof(VexMulticastNodeId, hwIdSize) + 4 * i, tail[i]);
    }
    frameSize = headerSize + nodeIdSize * noOfNodeId;
    malformed = 0;
}

// Takes over a finished frame, header included, after checking it against both the given length
// and the capacity. A refusal leaves the previous frame intact.
int VexMulticastFrame::build(const char* aData, int aSize) {
    if (!maxFrameSize || !aData || aSize < headerSize)
        return 0;
    int type = readWord(aData);
    int dataSize = readWord(aData + 12);
    // -1 passes here because the types without a counted payload carry it. A DFR with -1 is still
    // refused below: its size comes to 31, less than fits() allows.
    if (dataSize < -1 || (type == STR && dataSize < strFixedSize))
        return 0;
    int64_t size = sizeFromHeader(type, dataSize);
    // A DataSize other than -1 must be covered by aSize even for a type that is not counted,
    // though only size bytes are copied.
    int64_t needed = dataSize != -1 ? headerSize + int64_t(dataSize) : headerSize;
    if (aSize < needed || aSize < size || !fits(size))
        return 0;
    copyBytes(frame, aData, size);
    frameSize = static_cast<int>(size);
    malformed = 0;
    return 1;
}

int VexMulticastFrame::buildDFR(const char* binStr, int dataSize, int aMsgNo, int aFrNo, int aSourceId) {
    if (dataSize < 0 || !fits(headerSize + int64_t(dataSize)))
        return 0;
    fillDFR(binStr, dataSize, aMsgNo, aFrNo, aSourceId);
    return 1;
}

int VexMulticastFrame::buildSTR(const int* aList, int aListLength, VexSelectType aSelectFlag, int aMsgNo,
                                int aMsgSize, int aFrameSize, int nFrames, int aSourceId) {
    if (aListLength < 0 || !fits(strListOffset + 4 * int64_t(aListLength)))
        return 0;
    fillSTR(aList, aListLength, aSelectFlag, aMsgNo, aMsgSize, aFrameSize, nFrames, aSourceId);
    return 1;
}

int VexMulticastFrame::buildNAK(const int* frList, int aFrListLength, int aMsgNo, int aSourceId) {
    if (aFrListLength < 0 || !fits(headerSize + 4 * int64_t(aFrListLength)))
        return 0;
    fillNAK(frList, aFrListLength, aMsgNo, aSourceId);
    return 1;
}

int VexMulticastFrame::buildCONN(const VexMulticastNodeId* nodeIdList, int noOfNodeId, int aSourceId) {
    if (noOfNodeId < 0 || !fits(headerSize + nodeIdSize * int64_t(noOfNodeId)))
        return 0;
    fillCONN(nodeIdList, noOfNodeId, aSourceId);
    return 1;
}

// When the buffer held another frame before, a PING or ALIVE shows that frame's bytes as its
// payload words.
int VexMulticastFrame::buildOther(VexFrameType aType, int aSourceId, int aMsgNo, int aFrNo) {
    int64_t size = sizeOfOther(aType);
    if (!fits(size))
        return 0;
    writeHeader(aType, aMsgNo, aFrNo, -1, aSourceId);
    frameSize = static_cast<int>(size);
    malformed = counted(aType);
    return 1;
}

// Type -1 matches no frame type, so the typed accessors and valid() refuse the frame until the
// next build. frameSize and the payload are untouched.
void VexMulticastFrame::clear() {
    if (!maxFrameSize)
        return;
    for (int i = 0; i < 5; ++i)
        writeWord(frame + 4 * i, -1);
}

// malformed is not tested, so the header of a cut-off frame can still be read and printed.
int VexMulticastFrame::headerWord(int index) const { return hasHeader() ? readWord(frame + 4 * index) : -1; }

// On a view this changes the bytes of the underlying buffer.
void VexMulticastFrame::setHeaderWord(int index, int value) {
    if (hasHeader())
        writeWord(frame + 4 * index, value);
}

char* VexMulticastFrame::getData() const { return is(DFR) ? data : nullptr; }

// On a mismatch the output arguments are left unset. The list points into the frame and lasts no
// longer than its buffer.
int VexMulticastFrame::getSTRInfo(int& msgSize, int& aFrameSize, int& numberOfFrames, int& selectFlag, int*& list,
                                  int& listLength) {
    if (!is(STR))
        return 0;
    msgSize = readWord(frame + 32);
    aFrameSize = readWord(frame + 36);
    numberOfFrames = readWord(frame + 40);
    selectFlag = readWord(frame + 44);
    // DataSize 28 is seven words, less the four fixed ones: three entries. is() has ruled out a
    // DataSize below 16, so this is not negative.
    listLength = readWord(frame + 12) / 4 - 4;
    // A second call would swap the words back on a little-endian host, and valid() reads them as
    // big-endian, so it has to run earlier.
    for (int i = 0; i < listLength; ++i)
        VexWire::swapWord(frame + strListOffset + 4 * i);
    list = reinterpret_cast<int*>(frame + strListOffset);
    return 1;
}

int VexMulticastFrame::getNAKList(int*& list) {
    list = nullptr;
    if (!is(NAK))
        return 0;
    // The count is not handed out; the caller can take it from getDataSize() / 4.
    int count = readWord(frame + 12) / 4;
    for (int i = 0; i < count; ++i)
        VexWire::swapWord(data + 4 * i);
    list = reinterpret_cast<int*>(data);
    return 1;
}

int VexMulticastFrame::getCONNInfo(VexMulticastNodeId*& list, int& count) {
    list = nullptr;
    count = -1;
    if (!is(CONN) && !is(ICONN))
        return 0;
    // A DataSize of 608 gives two records; a remainder too short for a record is dropped.
    count = readWord(frame + 12) / nodeIdSize;
    for (int n = 0; n < count; ++n)
        for (int i = 0; i < VexMulticastNodeId::words; ++i)
            VexWire::swapWord(data + nodeIdSize * n + sizeof(VexMulticastNodeId::hwId) + 4 * i);
    list = reinterpret_cast<VexMulticastNodeId*>(data);
    return 1;
}

int VexMulticastFrame::getPINGInfo(int& a, int& b) const {
    if (!is(PING)) {
        a = b = -1;
        return 0;
    }
    // Both words lie inside the frame, since a PING that is not malformed spans 40 bytes. They are
    // read without being swapped in place, so the call can be repeated.
    a = readWord(frame + 32);
    b = readWord(frame + 36);
    return 1;
}

int VexMulticastFrame::getALIVEInfo(int& a) const {
    if (!is(ALIVE)) {
        a = -1;
        return 0;
    }
    a = readWord(frame + 32);
    return 1;
}

void VexMulticastFrame::setPINGInfo(int a, int b) {
    if (allocated || maxFrameSize || !is(PING))
        return;
    // The words go straight into the buffer the view was made on.
    writeWord(frame + 32, a);
    writeWord(frame + 36, b);
}

void VexMulticastFrame::setALIVEInfo(int a) {
    if (allocated || maxFrameSize || !is(ALIVE))
        return;
    writeWord(frame + 32, a);
}

// Scans list words from offset up to the first 0, each in the range; the
// list must end inside the frame.
bool VexMulticastFrame::listEndsInFrame(int offset, int min, int max) const {
    // Either limit being -1 switches the range test off altogether.
    bool ranged = min != -1 && max != -1;
    for (int64_t at = offset; at + 4 <= frameSize; at += 4) {
        // Compared as unsigned, a negative word counts as very large and fails the upper limit.
        // With limits 1 and 100 the list 5, 7, 0 passes, while 5, 200 fails at its second word.
        // The closing 0 is tested first, so it need not lie in the range.
        auto value = static_cast<unsigned>(readWord(frame + at));
        if (value == 0)
            return true;
        if (ranged && (value < static_cast<unsigned>(min) || value > static_cast<unsigned>(max)))
            return false;
    }
    return false;
}

int VexMulticastFrame::valid(int min, int max) const {
    if (!hasHeader() || malformed)
        return 0;
    switch (getType()) {
    case STR:
        if (!listEndsInFrame(strListOffset, min, max))
            return 0;
        return getMessageNumber() != 0;
    case ETR:
        return getMessageNumber() != 0;
    case DFR: {
        bool ranged = min != -1 && max != -1;
        auto frameNumber = static_cast<unsigned>(getFrameNumber());
        // The announced payload must match the frame's size exactly.
        if (readWord(frame + 12) != frameSize - headerSize)
            return 0;
        return !ranged || (frameNumber >= static_cast<unsigned>(min) && frameNumber <= static_cast<unsigned>(max));
    }
    case NAK:
        return listEndsInFrame(headerSize, min, max);
    case RDY:
    case ACK:
    case PING:
    case ALIVE:
    case DISCN:
        return 1;
    // The remaining types, CONN and ICONN among them, are answered with 0 even when well formed.
    default:
        return 0;
    }
}

int VexMulticastFrame::getPrintString(char* buffer, int verbose) const {
    Writer out(buffer);
    if (verbose == 1) {
        out.text("* frame=");
        // The pointers are cut to their low 32 bits.
        out.unsignedNumber(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame)));
        out.text(" * data=");
        out.unsignedNumber(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
        out.text(" * header=");
        out.unsignedNumber(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(header)));
        out.text(" * allocated=");
        out.number(allocated);
        out.text(" * frameSize=");
        out.number(frameSize);
        out.text(" * maxFrameSize=");
        out.number(maxFrameSize);
        out.text("\n");
    }
    int type = getType();
    out.text("<| ");
    out.text(type >= SET && type <= ICONN ? typeNames[type] : "???");
    const int words[7] = {getMessageNumber(), getFrameNumber(), headerWord(3), getSourceId(),
                          getChecksum(),      getDestId(),      getKey()};
    for (int word : words) {
        out.text(" | ");
        out.number(word);
    }
    out.text(" || ");
    // The first payload words, bytes past the frame read as 0.
    int dataSize = headerWord(3);
    // At most 32 payload bytes, eight words, are shown, which keeps the line bounded. A DataSize
    // of -1 shows none, so a PING built here prints without its payload.
    int shown = dataSize < 32 ? dataSize : 32;
    for (int at = 0; at < shown; at += 4) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            // DataSize may exceed what arrived, so each byte is checked against frameSize. A DFR
            // with the 6 bytes 1 to 6 prints 01020304 05060000.
            int index = headerSize + at + i;
            word = word << 8 | (index < frameSize ? static_cast<unsigned char>(frame[index]) : 0u);
        }
        out.hex8(word);
        out.text(" ");
    }
    if (dataSize > 32)
        out.text("... ");
    out.text("|>\n");
    return out.finish();
}
