// A frame of the multicast loading protocol: the 32-byte big-endian header
// (VexMulticastWire.h) and a payload that depends on the type. The object
// either views a received frame where it lies, or owns a buffer it built.
//
// Received frames are measured: a view made with the received length (the
// form for frames from the network) is malformed when its header claims more
// than arrived, when a counted type (STR, DFR, NAK, CONN, ICONN) has a
// negative DataSize, or when a STR's DataSize is below its 16 fixed bytes. A
// malformed frame answers every typed accessor as a frame of another type,
// and valid() is 0. An object whose buffer could not be had is empty: frame
// size 0, every accessor as for another type, every build refused.
#pragma once
#include "mcboot/codec/VexMulticastWire.h"

enum VexFrameType : int {
    SET = 0,
    STR = 1,  // start of transfer
    ETR = 2,  // end of transfer
    DFR = 3,  // data frame
    RDY = 4,
    ACK = 5,
    NAK = 6,
    PING = 7,
    ALIVE = 8,
    CONN = 9,
    CONND = 10,
    DISCN = 11,
    SUS = 12,
    RES = 13,
    ICONN = 14,
};

enum VexSelectType : int { Include = 0, Exclude = 1 };

class VexMulticastFrame {
public:
    static constexpr int headerSize = 32;
    static constexpr int strFixedSize = 16;  // MsgSize, FrameSize, NumberOfFrames, SelectFlag
    static constexpr int pingSize = 40;
    static constexpr int aliveSize = 36;
    static constexpr int nodeIdSize = static_cast<int>(sizeof(VexMulticastNodeId));
    // Room getPrintString needs at the most, its NUL included.
    static constexpr int printStringSize = 400;

    // Whether `held` received bytes are a whole frame: a header, a counted
    // type's DataSize from 0 up (a STR's at least its fixed part) and every
    // byte the header announces. Transports hand on only such frames.
    static bool holdsWholeFrame(const char* frStr, int held);

    // A view on a received frame whose header is trusted; with doCopy the
    // frame is copied into a buffer of its own.
    VexMulticastFrame(char* frStr, int doCopy);
    // A view on the receivedLength bytes that arrived.
    VexMulticastFrame(char* frStr, int doCopy, int receivedLength);
    // DFR of dataSize bytes.
    VexMulticastFrame(const char* binStr, int dataSize, int aMsgNo, int aFrNo, int aSourceId);
    // STR addressing the listed processors (or all but them).
    VexMulticastFrame(const int* aList, int aListLength, VexSelectType aSelectFlag, int aMsgNo, int aMsgSize,
                      int aFrameSize, int nFrames, int aSourceId);
    // NAK of the frame numbers.
    VexMulticastFrame(const int* frList, int aFrListLength, int aMsgNo, int aSourceId);
    // CONN carrying the node records.
    VexMulticastFrame(const VexMulticastNodeId* nodeIdList, int noOfNodeId, int aSourceId);
    // Any other type: 32 bytes, PING 40 (payload -1, 0), ALIVE 36 (payload 0).
    VexMulticastFrame(VexFrameType aType, int aSourceId, int aMsgNo, int aFrNo);
    // An owned, zeroed buffer of aMaxFrameSize bytes (at least 32) for the build operations.
    explicit VexMulticastFrame(int aMaxFrameSize);
    virtual ~VexMulticastFrame();

    VexMulticastFrame(const VexMulticastFrame&) = delete;
    VexMulticastFrame& operator=(const VexMulticastFrame&) = delete;

    // Build operations on a frame with a capacity: 1, or 0 when the frame
    // has none, would not fit or has a negative size (nothing is written).
    int build(const char* aData, int aSize);
    int buildDFR(const char* binStr, int dataSize, int aMsgNo, int aFrNo, int aSourceId);
    int buildSTR(const int* aList, int aListLength, VexSelectType aSelectFlag, int aMsgNo, int aMsgSize,
                 int aFrameSize, int nFrames, int aSourceId);
    int buildNAK(const int* frList, int aFrListLength, int aMsgNo, int aSourceId);
    int buildCONN(const VexMulticastNodeId* nodeIdList, int noOfNodeId, int aSourceId);
    // The header and size of another type; PING and ALIVE payload words stay as they are.
    int buildOther(VexFrameType aType, int aSourceId, int aMsgNo, int aFrNo);
    // Sets Type, MsgNo, FrNo, DataSize and SourceId to all ones (frames with a capacity only).
    void clear();

    // Header words; -1 when the object holds no header.
    int getType() const { return headerWord(0); }
    int getMessageNumber() const { return headerWord(1); }
    int getFrameNumber() const { return headerWord(2); }
    int getSourceId() const { return headerWord(4); }
    int getChecksum() const { return headerWord(5); }
    int getDestId() const { return headerWord(6); }
    int getKey() const { return headerWord(7); }
    void setType(VexFrameType type) { setHeaderWord(0, type); }
    void setChecksum(int value) { setHeaderWord(5, value); }
    void setDestId(int value) { setHeaderWord(6, value); }
    void setKey(int value) { setHeaderWord(7, value); }

    char* getFrame() const { return frame; }
    // The payload of a DFR frame, else null.
    char* getData() const;
    int getFrameSize() const { return frameSize; }
    int getDataSize() const { return frameSize - headerSize; }

    // Typed accessors: the list words are turned into host order where they
    // lie, so each is called once per received frame.
    int getSTRInfo(int& msgSize, int& aFrameSize, int& numberOfFrames, int& selectFlag, int*& list,
                   int& listLength);
    int getNAKList(int*& list);
    int getCONNInfo(VexMulticastNodeId*& list, int& count);
    int getPINGInfo(int& a, int& b) const;
    int getALIVEInfo(int& a) const;
    // Write the payload words of a PING or ALIVE view; owned frames are left alone.
    void setPINGInfo(int a, int b);
    void setALIVEInfo(int a);

    // 1 when the frame is well formed; the range applies unless min or max is -1.
    int valid(int min, int max) const;
    // Writes a one-line dump (at most printStringSize bytes) and returns its length.
    int getPrintString(char* buffer, int verbose) const;
    const char* getPrintString(int) const { return ""; }

private:
    int headerWord(int index) const;
    void setHeaderWord(int index, int value);
    bool hasHeader() const { return frame && frameSize >= headerSize; }
    bool is(int type) const { return !malformed && hasHeader() && getType() == type; }
    // The size a header announces: 32 + DataSize for counted types.
    static int64_t sizeFromHeader(int type, int dataSize);
    static bool counted(int type);
    void makeView(char* frStr, int doCopy, int64_t receivedLength);
    bool own(int64_t size);
    bool fits(int64_t size) const { return maxFrameSize != 0 && size >= headerSize && size <= maxFrameSize; }
    void writeHeader(int type, int msgNo, int frNo, int dataSize, int sourceId);
    void fillDFR(const char* binStr, int dataSize, int aMsgNo, int aFrNo, int aSourceId);
    void fillSTR(const int* aList, int aListLength, VexSelectType aSelectFlag, int aMsgNo, int aMsgSize,
                 int aFrameSize, int nFrames, int aSourceId);
    void fillNAK(const int* frList, int aFrListLength, int aMsgNo, int aSourceId);
    void fillCONN(const VexMulticastNodeId* nodeIdList, int noOfNodeId, int aSourceId);
    static int64_t sizeOfOther(int type);
    bool listEndsInFrame(int offset, int min, int max) const;

    char* frame = nullptr;
    char* data = nullptr;
    VexMulticastFrameHeader* header = nullptr;
    int allocated = 0;
    int frameSize = 0;
    int maxFrameSize = 0;
    int malformed = 0;
};
