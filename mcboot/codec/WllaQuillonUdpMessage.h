// The 64-byte message with which a board announces itself to the load
// server over UDP (Establish) and the server names the multicast group that
// carries the data (EstablishAck). Words are in the board's own order
// (little-endian); addresses in network order as a socket address holds
// them; each port fills the first two bytes of a four-byte slot.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct WllaQuillonUdpRecord {
    static constexpr int stringIdSize = 32;

    int32_t version;
    int32_t opCode;
    uint16_t singlePort;
    uint16_t singlePortPad;
    uint32_t singleAdress;
    uint16_t multiCastPort;
    uint16_t multiCastPortPad;
    uint32_t multiCastAddress;
    uint16_t answerPort;
    uint16_t answerPortPad;
    uint32_t answerAddress;
    char stringId[stringIdSize];
};

static_assert(sizeof(WllaQuillonUdpRecord) == 64 && offsetof(WllaQuillonUdpRecord, singlePort) == 8 &&
                  offsetof(WllaQuillonUdpRecord, multiCastPort) == 16 &&
                  offsetof(WllaQuillonUdpRecord, answerPort) == 24 &&
                  offsetof(WllaQuillonUdpRecord, answerAddress) == 28 &&
                  offsetof(WllaQuillonUdpRecord, stringId) == 32,
              "connect message: 64 bytes");

class WllaQuillonUdpMessage {
public:
    enum OpCodes { Establish = 14, EstablishAck = 15 };

    // Establish: MultiCastPort and MultiCastAddress 0; StringId copied up to
    // its end (at most 32 bytes) and padded with zeros.
    WllaQuillonUdpMessage(int version, const char* stringId, unsigned short singlePort, unsigned long singleAdress,
                          unsigned short answerPort, unsigned long answerAddress, int opcode);
    // EstablishAck: AnswerPort, AnswerAddress and StringId 0.
    WllaQuillonUdpMessage(int version, unsigned short multicastport, unsigned long multicastaddress,
                          unsigned short singlePort, unsigned long singleAdress, int opcode);
    // The 64 bytes received.
    explicit WllaQuillonUdpMessage(const char* msgdata);
    // The bytes as they are.
    explicit WllaQuillonUdpMessage(int version);
    virtual ~WllaQuillonUdpMessage();

    const char* c_str() const { return reinterpret_cast<const char*>(&record); }
    int length() const { return static_cast<int>(sizeof record); }
    int version() const { return record.version; }
    int opcode() const { return record.opCode; }
    unsigned short singleport() const { return record.singlePort; }
    unsigned long singleadress() const { return record.singleAdress; }
    unsigned short multicastport() const { return record.multiCastPort; }
    unsigned long multicastaddress() const { return record.multiCastAddress; }
    unsigned short answerport() const { return record.answerPort; }
    unsigned long answeraddress() const { return record.answerAddress; }
    const char* stringid() const { return record.stringId; }
    // Prints the fields on the console (the argument is not printed); at
    // most 32 characters of StringId.
    void print(const char* string) const;

private:
    // Zeroes the message and writes the fields both built kinds share.
    void start(int version, int opcode, unsigned short singlePort, unsigned long singleAdress);

    WllaQuillonUdpRecord record;
};
