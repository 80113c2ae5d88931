/*
 * Opens the tap-backed Ethernet driver once per requested type and gathers the frames of all
 * channels in one list. The constructor goes through lookup, init, start and open in that order,
 * and leaves ok() false if one of them fails. A channel number is the index into both users and
 * refs, so a frame delivered to a handler finds its client and channel through the reference given
 * at open. The refs table is shared by the whole process, so it serves one client at a time.
 */
#include "platform/hosted/tests/TapClient.h"
#include <stdio.h>
#include <string.h>

namespace {

struct ChannelRef {
    TapClient* client;
    unsigned channel;
};
ChannelRef refs[TapClient::maxChannels];

void onReceive(NetMsg* msg, void* ref) {
    auto* r = static_cast<ChannelRef*>(ref);
    // The frame is copied whole, header included, because the message goes back right after.
    r->client->received.push_back({r->channel, std::vector<uint8_t>(msg->data, msg->data + msg->len)});
    msg->deallocate(msg);
}

void onWake(void* ref) { ++static_cast<ChannelRef*>(ref)->client->wakeUps; }

}  // namespace

std::string TapClient::Received::text() const {
    std::string payload;
    for (size_t i = EthFrame::headerLength; i < frame.size() && frame[i]; ++i)
        payload += char(frame[i]);
    return payload;
}

TapClient::TapClient(const char* tap, const uint8_t mac[6], std::initializer_list<uint16_t> types)
    : port(tap, mac) {
    KoralDriver* eth0 = Koral_driverLookup(port.name());
    if (!eth0 || types.size() > maxChannels || eth0->init() != 0 || eth0->start() != 0)
        return;
    unsigned channel = 0;
    for (uint16_t type : types) {
        NetUser& user = users[channel];
        refs[channel] = {this, channel};
        // Swaps the bytes to frame order: 0x88B5 becomes 0xB588, which a little-endian machine
        // stores as 88 B5. send() copies this field into the header unchanged.
        user.proto = uint16_t(type >> 8 | type << 8);
        user.rxHandler = onReceive;
        user.userRef = &refs[channel];
        user.wakeUpFunc = onWake;
        int handle = eth0->open(0, nullptr, nullptr, &user);
        if (handle == 0 || handle == -2)
            return;
        ++channel;
    }
    opened = true;
}

int TapClient::send(unsigned channel, const uint8_t destination[6], const void* payload, uint32_t length) {
    NetUser& user = users[channel];
    NetMsg* msg = user.allocate(0);
    if (!msg)
        return -1;
    memcpy(msg->data, destination, 6);
    memcpy(msg->data + 6, port.sa(), 6);
    memcpy(msg->data + 12, &user.proto, 2);
    memcpy(msg->userDataPtr, payload, length);
    msg->len = EthFrame::headerLength + length;
    int result = user.sendMsg(&user, msg);
    // A refused message still belongs to the caller, so it is given back here.
    if (result != 0)
        msg->deallocate(msg);
    return result;
}

void TapClient::flushConsole() {
    fputs(kernel.printed.c_str(), stdout);
    fflush(stdout);
    kernel.printed.clear();
}
