/*
 * Builds the announcing and the acknowledging message, takes over received ones and prints them,
 * all on one fixed record that c_str() and length() expose as raw bytes. Both building
 * constructors call start first and then add only their own fields, so whatever a kind does not
 * set stays zero. The receiving constructor bypasses start and overwrites the whole record.
 */
#include "mcboot/codec/WllaQuillonUdpMessage.h"
#include "mcboot/codec/VexMulticastWire.h"
#include "prom/driverapi/KoralDriverApi.h"

void WllaQuillonUdpMessage::start(int version, int opcode, unsigned short singlePort, unsigned long singleAdress) {
    // Must come before the first field is written; it also clears the port pads, which no
    // constructor sets.
    VexWire::fillBytes(reinterpret_cast<char*>(&record), 0, sizeof record);
    record.version = version;
    record.opCode = opcode;
    record.singlePort = singlePort;
    record.singleAdress = static_cast<uint32_t>(singleAdress);
}

WllaQuillonUdpMessage::WllaQuillonUdpMessage(int version, const char* stringId, unsigned short singlePort,
                                             unsigned long singleAdress, unsigned short answerPort,
                                             unsigned long answerAddress, int opcode) {
    start(version, opcode, singlePort, singleAdress);
    record.answerPort = answerPort;
    record.answerAddress = static_cast<uint32_t>(answerAddress);
    // A null stringId leaves the field all zero. Text of 32 characters or more fills it with no
    // terminator, so readers must stop at stringIdSize.
    for (int i = 0; stringId && i < WllaQuillonUdpRecord::stringIdSize && stringId[i]; ++i)
        record.stringId[i] = stringId[i];
}

WllaQuillonUdpMessage::WllaQuillonUdpMessage(int version, unsigned short multicastport,
                                             unsigned long multicastaddress, unsigned short singlePort,
                                             unsigned long singleAdress, int opcode) {
    start(version, opcode, singlePort, singleAdress);
    record.multiCastPort = multicastport;
    record.multiCastAddress = static_cast<uint32_t>(multicastaddress);
}

WllaQuillonUdpMessage::WllaQuillonUdpMessage(const char* msgdata) {
    // Copies 64 bytes whatever they hold, so msgdata must point to at least that many.
    VexWire::copyBytes(reinterpret_cast<char*>(&record), msgdata, sizeof record);
}

WllaQuillonUdpMessage::WllaQuillonUdpMessage(int) {}

WllaQuillonUdpMessage::~WllaQuillonUdpMessage() {}

void WllaQuillonUdpMessage::print(const char*) const {
    // One byte more than the field: a 32-character id has no terminator, and %s would read on past
    // it.
    char stringId[WllaQuillonUdpRecord::stringIdSize + 1];
    VexWire::copyBytes(stringId, record.stringId, WllaQuillonUdpRecord::stringIdSize);
    stringId[WllaQuillonUdpRecord::stringIdSize] = 0;
    Koral_driverPrintf("| v:%d | o:%d | sp:%d | sa:%u | mp:%d | ma:%u | ap:%d | aa:%u | si:%s |\n", record.version,
                       record.opCode, record.singlePort, record.singleAdress, record.multiCastPort,
                       record.multiCastAddress, record.answerPort, record.answerAddress, stringId);
}
