/*
 * Pins the 64-byte layout of a message by building it from fields and from received bytes, then
 * comparing its byte image and its accessors. Opcode and plain port numbers lie low byte first,
 * while addresses and the answer port are passed in network order and stored as they come. The
 * text id takes the last 32 bytes, cut or padded with zeros.
 */
#include "mcboot/codec/WllaQuillonUdpMessage.h"
#include "mcboot/tests/CodecBytes.h"
#include "oslib/tests/OslibTestKernel.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// The length comes from length(), since the zero bytes inside the message would end a C string
// early.
Bytes bytesOf(const WllaQuillonUdpMessage& message) {
    auto* raw = reinterpret_cast<const unsigned char*>(message.c_str());
    return Bytes(raw, raw + message.length());
}

TEST(LoadServerConnectMessage, EstablishBytes) {
    TestKernel kernel;
    unsigned long address = inet_addr("10.1.2.3");
    WllaQuillonUdpMessage establish(0, "10.1.2.3", 5012, address, htons(1234), address,
                                    WllaQuillonUdpMessage::Establish);
    // The opcode 14 is at offset 4, port 5012 (0x1394) at 8, the address at 12, the unset
    // multicast fields at 16 and 20, the answer port at 24, the answer address at 28 and the text
    // at 32.
    Bytes expected = {0, 0, 0, 0, 0x0E, 0, 0, 0, 0x94, 0x13, 0, 0, 0x0A, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x04, 0xD2, 0, 0, 0x0A, 1, 2, 3, '1', '0', '.', '1', '.', '2', '.', '3'};
    expected.resize(64, 0);
    EXPECT_EQ(bytesOf(establish), expected);
    EXPECT_EQ(establish.length(), 64);
    EXPECT_EQ(establish.opcode(), 14);
    EXPECT_EQ(establish.singleport(), 5012);
    EXPECT_EQ(establish.singleadress(), address);
    EXPECT_EQ(establish.answerport(), htons(1234));
    EXPECT_EQ(establish.answeraddress(), address);
    EXPECT_STREQ(establish.stringid(), "10.1.2.3");

    kernel.printed.clear();
    establish.print("not printed");
    // Network-order fields are printed as plain little-endian numbers: the bytes 0A 01 02 03 read
    // as 0x0302010A, which is 50462986, and 1234 (0x04D2) shows as 0xD204, which is 53764.
    EXPECT_EQ(kernel.printed, "| v:0 | o:14 | sp:5012 | sa:50462986 | mp:0 | ma:0 | ap:53764 | aa:50462986 | "
                              "si:10.1.2.3 |\n");
}

TEST(LoadServerConnectMessage, EstablishAckFields) {
    TestKernel kernel;
    Bytes received(64, 0);
    received[4] = 15;
    received[16] = 0x94;
    received[17] = 0x13;
    received[20] = 239;
    received[23] = 7;
    WllaQuillonUdpMessage ack(reinterpret_cast<const char*>(received.data()));
    EXPECT_EQ(ack.multicastport(), 5012);
    EXPECT_EQ(ack.multicastaddress(), inet_addr("239.0.0.7"));
    EXPECT_EQ(ack.opcode(), WllaQuillonUdpMessage::EstablishAck);
    EXPECT_EQ(bytesOf(ack), received);

    WllaQuillonUdpMessage built(0, 5012, inet_addr("239.0.0.7"), 77, inet_addr("10.1.2.3"),
                                WllaQuillonUdpMessage::EstablishAck);
    // Beside the received fields, the built message carries only 77 at offset 8 and the address at
    // offset 12.
    Bytes expected = received;
    expected[8] = 77;
    expected[12] = 10;
    expected[13] = 1;
    expected[14] = 2;
    expected[15] = 3;
    EXPECT_EQ(bytesOf(built), expected);
    EXPECT_EQ(WllaQuillonUdpMessage(0).length(), 64);
}

TEST(LoadServerConnectMessage, StringIdIsBoundedBothWays) {
    TestKernel kernel;
    const char* forty = "0123456789012345678901234567890123456789";
    WllaQuillonUdpMessage message(0, forty, 1, 2, 3, 4, WllaQuillonUdpMessage::Establish);
    Bytes bytes = bytesOf(message);
    EXPECT_EQ(std::string(bytes.begin() + 32, bytes.end()), std::string(forty, 32));
    kernel.printed.clear();
    message.print("");
    // A 32-character id leaves no room for a closing zero, so print has to stop at the field's end
    // by count.
    EXPECT_NE(kernel.printed.find("si:" + std::string(forty, 32) + " |\n"), std::string::npos) << kernel.printed;
    WllaQuillonUdpMessage shorter(0, "ab", 1, 2, 3, 4, WllaQuillonUdpMessage::Establish);
    EXPECT_EQ(bytesOf(shorter)[34], 0);
    EXPECT_EQ(bytesOf(shorter)[63], 0);
}

}  // namespace
