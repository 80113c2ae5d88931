// The message that distributes load modules between processors: a 64-byte
// big-endian header followed by the module's data. The object is a view over
// a buffer; it never frees the buffer, which belongs to whoever sends or
// receives the message.
#pragma once
#include <stdint.h>

enum VexLmDistributionLoadingPhase {
    VexLmDistributionDump = 0,
    VexLmDistributionInitial = 1,
    VexLmDistributionLibrary = 2,
    VexLmDistributionBase = 3,
    VexLmDistributionTotal = 4,
    VexLmDistributionNumberOfLoadingPhases = 5,
};

class VexLmDistributionMessage {
public:
    enum Offsets {
        OpCodeOffset = 0,
        LengthOffset = 4,
        OrigProcessorNameOffset = 8,
        PhaseOffset = 12,
        LmIdOffset = 16,
        LmVersionOffset = 48,
        DataOffset = 64,
    };
    enum OpCode {
        ReadyToReceive = 50,
        ReceiveBlt = 51,
        BltReceived = 52,
        ReceiveLm = 53,
        EndOfDistribution = 54,
        LoadingDone = 55,
        ResendLms = 56,
    };
    static constexpr unsigned lmIdSize = LmVersionOffset - LmIdOffset;
    static constexpr unsigned lmVersionSize = DataOffset - LmVersionOffset;

    // Views an existing message; nothing is written.
    explicit VexLmDistributionMessage(char* buffer);
    // Allocates dataLength + 64 bytes and writes Length. Without memory (or
    // for a length that does not fit) getHeader is 0, readers give 0 and
    // writers do nothing.
    explicit VexLmDistributionMessage(unsigned dataLength);
    // Views the buffer and writes Length = dataLength + 64.
    VexLmDistributionMessage(char* buffer, unsigned dataLength);
    virtual ~VexLmDistributionMessage();

    unsigned getOpCode() const { return readWord(OpCodeOffset); }
    unsigned getOrigProcessorName() const { return readWord(OrigProcessorNameOffset); }
    unsigned getPhase() const { return readWord(PhaseOffset); }
    unsigned getMsgLength() const { return readWord(LengthOffset); }
    // Length - 64, or 0 when Length is below 64.
    unsigned getDataLength() const;
    char* getHeader() const { return buffer; }
    char* getLmId() const { return field(LmIdOffset); }
    char* getLmVersion() const { return field(LmVersionOffset); }
    char* getData() const { return field(DataOffset); }

    void setOpCode(OpCode code) { writeWord(OpCodeOffset, code); }
    void setOrigProcessorName(unsigned name) { writeWord(OrigProcessorNameOffset, name); }
    void setPhase(VexLmDistributionLoadingPhase phase) { writeWord(PhaseOffset, phase); }
    // Copy the text with its NUL; a longer text is cut to 31 or 15 characters.
    void setLmId(const char* id) { writeText(LmIdOffset, lmIdSize, id); }
    void setLmVersion(const char* version) { writeText(LmVersionOffset, lmVersionSize, version); }
    void setDataLength(unsigned dataLength) { writeWord(LengthOffset, dataLength + DataOffset); }
    // Copies dataLength bytes behind the header, then writes Length.
    void writeData(unsigned dataLength, const char* source);

private:
    char* field(unsigned offset) const { return buffer ? buffer + offset : nullptr; }
    uint32_t readWord(unsigned offset) const;
    void writeWord(unsigned offset, uint32_t value);
    void writeText(unsigned offset, unsigned size, const char* text);

    char* buffer;
};
