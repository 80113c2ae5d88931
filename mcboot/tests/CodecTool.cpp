// The codec as a command for agreement tests with the test load server's
// codec (tests/peers/mcload):
//   mcboot_codec_tool write   prints "<name> <hex>" for a fixed set of frames
//                             and connect messages built by the codec;
//   mcboot_codec_tool read    reads "frame <hex>" or "connect <hex>" lines and
//                             prints what the codec reads in each.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>
#include "mcboot/codec/VexMulticastFrame.h"
#include "mcboot/codec/WllaQuillonUdpMessage.h"
#include "mcboot/tests/CodecBytes.h"
#include "platform/koral/TestKernel.h"

namespace {

std::string hex(const void* bytes, int count) {
    std::string text;
    char two[3];
    for (int i = 0; i < count; ++i) {
        snprintf(two, sizeof two, "%02x", static_cast<const unsigned char*>(bytes)[i]);
        text += two;
    }
    return text;
}

std::vector<char> unhex(const std::string& text) {
    std::vector<char> bytes;
    // Takes whole pairs: an odd last digit is dropped, and std::stoi throws when a pair can't be
    // read as hex.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

void show(const char* name, const VexMulticastFrame& frame) {
    std::cout << name << ' ' << hex(frame.getFrame(), frame.getFrameSize()) << '\n';
}

// The set the agreement test builds on its side with the same values.
void write() {
    // The message and frame numbers are worked out from the type, so they differ from frame to
    // frame: a type of 5 would give message 14 and frame 3. The source is 17 throughout.
    for (int type = SET; type <= ICONN; ++type) {
        VexMulticastFrame frame(static_cast<VexFrameType>(type), 17, type * 3 - 1, type - 2);
        show(("other-" + std::to_string(type)).c_str(), frame);
    }
    // The length is passed because the data starts with a zero byte: 4 escaped bytes and 12
    // characters make 16.
    show("dfr", VexMulticastFrame("\x00\x01\xfe\xff load module", 16, 5, 3, 17));
    show("dfr-empty", VexMulticastFrame("", 0, 5, 4, 17));
    // The count of 3 takes in the closing 0, which ends the list on the wire.
    const int processors[] = {3, 0x7FFFFFFF, 0};
    show("str-include", VexMulticastFrame(processors, 3, Include, 8, 100000, 8000, 13, 1));
    show("str-exclude-empty", VexMulticastFrame(nullptr, 0, Exclude, 9, 10, 1500, 1, 1));
    const int missing[] = {0x10000, 2, 0};
    show("nak", VexMulticastFrame(missing, 3, 8, 17));
    const VexMulticastNodeId nodes[] = {makeNode("10.1.2.3", "10.1.2.3:2", 4, 1, -1),
                                        makeNode("00:11:22:33:44:55", "", -1, 1, -1)};
    show("conn", VexMulticastFrame(nodes, 2, 17));
    // ICONN carries the same node records as CONN, so the frame is built as a CONN and then given
    // its type.
    VexMulticastFrame iconn(nodes, 1, 17);
    iconn.setType(ICONN);
    show("iconn", iconn);
    // The addresses and the port 1234 go in already in network order, while 5012 is a plain host
    // number.
    WllaQuillonUdpMessage establish(0, "10.1.2.3:2", 5012, inet_addr("10.1.2.3"), htons(1234), inet_addr("10.1.2.3"),
                                    WllaQuillonUdpMessage::Establish);
    std::cout << "establish " << hex(establish.c_str(), establish.length()) << '\n';
    WllaQuillonUdpMessage ack(0, 5013, inet_addr("239.1.2.3"), 5012, inet_addr("10.1.2.3"),
                              WllaQuillonUdpMessage::EstablishAck);
    std::cout << "establish-ack " << hex(ack.c_str(), ack.length()) << '\n';
}

// Takes an address in network order. inet_ntoa reuses one static buffer, so its text is copied
// into the string at once; two calls can then share one output statement.
std::string ipv4(unsigned long address) {
    in_addr in;
    in.s_addr = static_cast<in_addr_t>(address);
    return inet_ntoa(in);
}

void readFrame(std::vector<char> bytes) {
    // The frame is laid over this function's own copy of the bytes and told how many there are, so
    // its size is measured against that and not against the header's claim alone.
    VexMulticastFrame frame(bytes.data(), 0, static_cast<int>(bytes.size()));
    std::cout << "type " << frame.getType() << " msg " << frame.getMessageNumber() << " fr " << frame.getFrameNumber()
              << " source " << frame.getSourceId() << " checksum " << frame.getChecksum() << " dest "
              << frame.getDestId() << " key " << frame.getKey() << " size " << frame.getFrameSize() << " valid "
              << frame.valid(-1, -1);
    int a, b, count, msgSize, frameSize, frames, select, length;
    int* list;
    VexMulticastNodeId* nodes;
    // The typed accessors from here on are tried on every frame; those for another type answer
    // null or 0 and print nothing.
    if (frame.getData())
        std::cout << " data " << hex(frame.getData(), frame.getDataSize());
    if (frame.getSTRInfo(msgSize, frameSize, frames, select, list, length)) {
        std::cout << " str " << msgSize << ' ' << frameSize << ' ' << frames << ' ' << select << " list";
        for (int i = 0; i < length; ++i)
            std::cout << ' ' << list[i];
    }
    if (frame.getNAKList(list)) {
        std::cout << " nak";
        // getNAKList gives no count, so it comes from the payload bytes: 12 bytes are 3 entries,
        // with any closing 0 among them.
        for (int i = 0; i < frame.getDataSize() / 4; ++i)
            std::cout << ' ' << list[i];
    }
    if (frame.getCONNInfo(nodes, count))
        for (int n = 0; n < count; ++n) {
            const VexMulticastNodeId& node = nodes[n];
            std::cout << " node " << node.id << ' ' << node.net << ' ' << node.hwIdSize << ' ' << node.spare;
            for (int i = 0; i < VexMulticastNodeId::addresses; ++i)
                std::cout << ' ' << node.hwIdlens[i] << ':' << hex(node.hwId[i], VexMulticastNodeId::addressSize);
        }
    if (frame.getPINGInfo(a, b))
        std::cout << " ping " << a << ' ' << b;
    if (frame.getALIVEInfo(a))
        std::cout << " alive " << a;
    std::cout << '\n';
}

void readConnect(const std::vector<char>& bytes) {
    // The message constructor gets a pointer and no length, so the size must be checked before it.
    if (bytes.size() != 64) {
        std::cout << "connect: not 64 bytes\n";
        return;
    }
    WllaQuillonUdpMessage message(bytes.data());
    // The identifier may fill its 32 bytes without a terminator, hence strnlen. The answer port is
    // kept in network order and turned round for printing; the other two ports are printed as
    // read.
    std::cout << "connect " << message.version() << ' ' << message.opcode() << ' ' << message.singleport() << ' '
              << ipv4(message.singleadress()) << ' ' << message.multicastport() << ' '
              << ipv4(message.multicastaddress()) << ' ' << ntohs(message.answerport()) << ' '
              << ipv4(message.answeraddress()) << ' ' << std::string(message.stringid(), strnlen(message.stringid(), 32))
              << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    TestKernel kernel;
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "write") {
        write();
        return 0;
    }
    if (command != "read") {
        std::cerr << "usage: mcboot_codec_tool write|read\n";
        return 2;
    }
    std::string kind, text;
    // Any kind but frame is taken as connect, and a last word without a partner ends the loop.
    while (std::cin >> kind >> text) {
        if (kind == "frame")
            readFrame(unhex(text));
        else
            readConnect(unhex(text));
    }
    return 0;
}
