/*
 * Builds a port's BOOTP request as a complete Ethernet frame and takes the settings out of
 * replies. Incoming frames go through one shared check of headers, lengths and checksums, so the
 * filter, the client lookup and the final reader agree on what a reply is and where it starts. An
 * accepted reply moves the state from no reply to secondary or primary, replaces the addresses and
 * stores names and options on the heap, owned by the frame. A request on behalf of another client
 * can be sent only after this port has its own address.
 */
#include "prom/boot/BpFrame.h"
#include <string.h>
#include "prom/boot/BootpBody.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/InternetChecksum.h"
#include "prom/driverapi/NetBytes.h"

using namespace BootpWire;

namespace {
constexpr uint32_t ipTotalLength = requestLength - ipOffset;   // 706
constexpr uint32_t udpLength = requestLength - udpOffset;      // 686
constexpr int addressTextMax = 127;
constexpr uint8_t tftpServerText = 150, tftpServerAddress = 152;
constexpr uint8_t dumpServerText = 151, dumpServerAddress = 153;

// Where a received frame's BOOTP message starts, and the UDP length that
// ends its vendor area; 0 when the frame is not a reply the client takes.
uint32_t bootpStart(const NetMsg* msg, uint32_t* udpLengthOut) {
    const uint8_t* f = msg->data;
    // Ensures the 14-byte Ethernet header and the shortest IP header are present before they are
    // read.
    if (msg->len < ipOffset + 20 || getNet16(f + 12) != ipType)
        return 0;
    const uint8_t* ip = f + ipOffset;
    uint32_t headerLength = (ip[0] & 0x0F) * 4u;
    uint32_t totalLength = getNet16(ip + 2);
    // A piece with a nonzero fragment offset does not begin with a UDP header, so its ports and
    // length could not be read.
    if (ip[0] >> 4 != 4 || headerLength < 20 || (getNet16(ip + 6) & 0x1FFF) != 0 || ip[9] != udpProtocol)
        return 0;
    // The frame may be longer than the IP packet, as with Ethernet padding, but not shorter. With
    // a 20-byte header the packet needs at least 328 bytes, which guarantees a full BootpBody.
    if (ipOffset + totalLength > msg->len || totalLength < headerLength + minimumUdpLength)
        return 0;
    // Summed together with its own checksum field, an intact header gives zero.
    if (internetChecksum(ip, headerLength) != 0)
        return 0;
    const uint8_t* udp = ip + headerLength;
    uint32_t length = getNet16(udp + 4);
    if (length < minimumUdpLength || length > totalLength - headerLength)
        return 0;
    // Port 67 is also accepted as destination, because servers send replies there when they go
    // through a relay agent.
    if (getNet16(udp) != serverPort || (getNet16(udp + 2) != clientPort && getNet16(udp + 2) != serverPort))
        return 0;
    // In IPv4 a UDP checksum of zero means that the sender computed none.
    if (getNet16(udp + 6) != 0) {
        // The UDP checksum covers a pseudo header of addresses, protocol and length.
        uint32_t sum = internetSum(ip + 12, 8);
        sum += udpProtocol + length;
        if (internetChecksum(udp, length, sum) != 0)
            return 0;
    }
    *udpLengthOut = length;
    // With a plain header this is 14 + 20 + 8 = 42; it is at least that for any accepted frame, so
    // 0 is free to mean refused.
    return ipOffset + headerLength + udpHeaderLength;
}

char* heapCopy(const char* text, size_t room) {
    // A name may fill its whole field without a closing zero, so the search stops at the field's
    // size.
    size_t length = strnlen(text, room);
    char* copy = new char[length + 1];
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

void replaceName(BpOptVal<char*>& name, const char* text, size_t room) {
    // An empty field leaves a name from an earlier reply in place.
    if (!text[0])
        return;
    delete[] name.value;
    name.set(heapCopy(text, room));
}
}  // namespace

BpFrame::~BpFrame() {
    delete[] serverNameM.value;
    delete[] fileNameM.value;
    for (uint8_t*& tag : tagsM)
        delete[] tag;
}

// Returns 1 once the driver has taken the request, otherwise 0. A client address that differs from
// the port's own makes this a relayed request.
int BpFrame::sendMessage(const BpHardwareAddress& client) {
    if (!etherDriverM->open())
        return 0;
    NetMsg* msg = etherDriverM->allocateBuffer();
    if (!msg || msg->userBufferSize + EthFrame::headerLength < requestLength) {
        if (msg)
            msg->deallocate(msg);
        Koral_driverPrintf("BOOTP: could not allocate a message buffer\n");
        // Closing makes the next attempt open the channel afresh.
        etherDriverM->close();
        return 0;
    }
    BpHardwareAddress own = etherDriverM->address();
    bool relayed = client.secondValue != own.secondValue ||
                   memcmp(client.firstValue, own.firstValue, size_t(own.secondValue)) != 0;
    // A relayed request carries this port's address in giaddr, where the server sends its answer,
    // so it has to wait until the port has one.
    if (relayed && !ipAddressM.hasValue) {
        msg->deallocate(msg);
        return 0;
    }

    uint8_t* f = msg->data;
    // Fields not set below rely on being zero: the UDP checksum then means none, and the IP
    // checksum field must be zero while its sum is computed.
    memset(f, 0, requestLength);
    memset(f, 0xFF, 6);
    memcpy(f + 6, own.firstValue, 6);
    putNet16(f + 12, ipType);
    uint8_t* ip = f + ipOffset;
    ip[0] = 0x45;
    putNet16(ip + 2, ipTotalLength);
    putNet16(ip + 4, requestIdentification);
    ip[8] = requestTtl;
    ip[9] = udpProtocol;
    memset(ip + 16, 0xFF, 4);
    // Comes after every other IP header field is filled in, since the sum covers all 20 bytes.
    putNet16(ip + 10, internetChecksum(ip, 20));
    uint8_t* udp = f + udpOffset;
    putNet16(udp, clientPort);
    putNet16(udp + 2, serverPort);
    putNet16(udp + 4, udpLength);
    uint8_t* b = f + bootpOffset;
    b[offsetof(BootpBody, op)] = opRequest;
    b[offsetof(BootpBody, htype)] = htypeEthernet;
    b[offsetof(BootpBody, hlen)] = 6;
    b[offsetof(BootpBody, hops)] = relayed ? 1 : 0;
    putNet32(b + offsetof(BootpBody, xid), xid);
    if (relayed)
        memcpy(b + offsetof(BootpBody, giaddr), &ipAddressM.value, 4);
    memcpy(b + offsetof(BootpBody, chaddr), client.firstValue, 6);
    memcpy(b + offsetof(BootpBody, vend), cookie, 4);
    b[offsetof(BootpBody, vend) + 4] = optionEnd;
    msg->len = requestLength;
    msg->userDataLen = requestLength - EthFrame::headerLength;

    if (etherDriverM->send(msg) == 0)
        return 1;
    msg->deallocate(msg);
    etherDriverM->close();
    return 0;
}

// Returns nonzero for a well-formed BOOTP reply, whichever client it is meant for; the caller
// still has to match the address.
int BpFrame::messagePreFilter(const NetMsg* msg) {
    if (!msg || !msg->data) {
        Koral_driverPrintf("BOOTP: got empty msgbuf\n");
        return 0;
    }
    uint32_t length;
    uint32_t start = bootpStart(msg, &length);
    return start && msg->data[start + offsetof(BootpBody, op)] == opReply;
}

BpHardwareAddress BpFrame::clientAddress(const NetMsg* msg) {
    uint32_t length;
    uint32_t start = bootpStart(msg, &length);
    if (!start)
        return {nullptr, 0};
    const uint8_t* b = msg->data + start;
    // The result points into the message, so it may be used only while the message exists. A
    // refused frame gives null and length 0.
    return {b + offsetof(BootpBody, chaddr), b[offsetof(BootpBody, hlen)]};
}

void BpFrame::message(const NetMsg* msg) {
    uint32_t udpLengthOfReply;
    uint32_t start = bootpStart(msg, &udpLengthOfReply);
    if (!start)
        return;
    BootpBody body;
    // The body usually starts at byte 42, which is not aligned for its 32-bit fields, so it is
    // copied before they are read.
    memcpy(&body, msg->data + start, sizeof body);
    BpHardwareAddress own = etherDriverM->address();
    if (body.htype != htypeM || body.hlen != own.secondValue || memcmp(body.chaddr, own.firstValue, 6) != 0)
        return;
    // A primary reply is final. A secondary one can be replaced by a primary reply but not by
    // another secondary, so the first of each kind wins.
    if (stateM == ReplyFromPrimary)
        return;
    // Direct means that the frame was addressed to this port's own MAC; a broadcast reply counts
    // as secondary.
    bool direct = memcmp(msg->data, own.firstValue, 6) == 0;
    if (stateM == ReplyFromSecondary && !direct)
        return;
    stateM = direct ? ReplyFromPrimary : ReplyFromSecondary;
    ipAddressM.set(body.yiaddr);
    ipAddressServerM.set(body.siaddr);
    replaceName(serverNameM, body.sname, sizeof body.sname);
    replaceName(fileNameM, body.file, sizeof body.file);
    // The area runs to the end of the UDP data, not just the 64 bytes of BootpBody: UDP length 308
    // gives 308 - 8 - 236 = 64, and a longer datagram gives more.
    takeVendorArea(msg->data + start + offsetof(BootpBody, vend),
                   udpLengthOfReply - udpHeaderLength - offsetof(BootpBody, vend));
}

void BpFrame::takeVendorArea(const uint8_t* area, uint32_t length) {
    // At least 64 bytes are present here, because shorter messages were refused earlier, so the
    // cookie can be read without a length test.
    if (memcmp(area, cookie, 4) != 0) {
        Koral_driverPrintf("BOOTP: Unknown Cookie in option field:%d.%d.%d.%d\n", area[0], area[1], area[2],
                           area[3]);
        return;
    }
    for (uint32_t at = 4; at < length;) {
        uint8_t tag = area[at];
        if (tag == optionPad) {
            ++at;
            continue;
        }
        // The second test stops at a tag in the last byte, which has no room for its length.
        if (tag == optionEnd || at + 1 >= length)
            return;
        uint8_t size = area[at + 1];
        if (at + 2 + size > length)
            return;  // a record crossing the area's end is not stored
        const uint8_t* data = area + at + 2;
        if (tag == tftpServerText)
            storeAddressText(tftpServerAddress, data, size);
        else if (tag == dumpServerText)
            storeAddressText(dumpServerAddress, data, size);
        else
            storeOption(tag, data, size);
        // Skips tag, length and data: a four-byte option at 4 puts the next tag at 10.
        at += 2 + size;
    }
}

// Keeps the length in front of the data, the form storePromData writes out. A repeated tag
// replaces the earlier record, and an option without data becomes a single zero byte.
void BpFrame::storeOption(uint8_t tag, const uint8_t* data, uint8_t length) {
    uint8_t* record = new uint8_t[length + 1];
    record[0] = length;
    memcpy(record + 1, data, length);
    delete[] tagsM[tag];
    tagsM[tag] = record;
}

// Turns a server given as text into the four-byte form under its address tag, so both spellings
// end up in one record and the later one wins. Text that does not parse leaves the record as it
// was.
void BpFrame::storeAddressText(uint8_t tag, const uint8_t* text, uint8_t length) {
    char dotted[addressTextMax + 1];
    // Option text has no closing zero, so it is copied, cut to 127 characters if longer, and
    // terminated for the parser.
    size_t n = length < addressTextMax ? length : addressTextMax;
    memcpy(dotted, text, n);
    dotted[n] = 0;
    uint8_t address[4];
    if (parseDottedAddress(dotted, address))
        storeOption(tag, address, 4);
}
