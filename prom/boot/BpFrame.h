// What the BOOTP client knows of one port: its state in the run, the
// addresses and names of the reply it took, and the reply's vendor options.
// It builds the port's requests and takes the replies meant for it.
#pragma once
#include <stdint.h>
#include "prom/boot/BpEtherDriver.h"
#include "prom/boot/BpTypes.h"
#include "prom/ether/NetMsg.h"

class BpFrame {
public:
    enum State { NoReply = 0, ReplyFromPrimary = 1, ReplyFromSecondary = 2 };
    static constexpr int tagCount = 255;

    explicit BpFrame(BpEtherDriver* port) : etherDriverM(port) {}
    ~BpFrame();
    BpFrame(const BpFrame&) = delete;
    BpFrame& operator=(const BpFrame&) = delete;

    // One request for `client` on this frame's port (relayed when `client`
    // is another port's address); 1 when the driver took it, 0 otherwise.
    int sendMessage(const BpHardwareAddress& client);
    // 1 for a well-formed BOOTP reply (Ethernet, IPv4, UDP and length checks).
    static int messagePreFilter(const NetMsg* msg);
    // The reply's chaddr with its hlen; only for messages the prefilter took.
    static BpHardwareAddress clientAddress(const NetMsg* msg);
    // Takes a reply meant for this frame.
    void message(const NetMsg* msg);

    BpEtherDriver* etherDriverM;
    uint8_t htypeM = 1;
    State stateM = NoReply;
    BpOptVal<uint32_t> ipAddressM;        // the address bytes in memory order
    BpOptVal<uint32_t> ipAddressServerM;
    BpOptVal<char*> serverNameM;
    BpOptVal<char*> fileNameM;
    uint8_t* tagsM[tagCount + 1] = {};    // per tag: length byte, then the data

private:
    void storeOption(uint8_t tag, const uint8_t* data, uint8_t length);
    void storeAddressText(uint8_t tag, const uint8_t* text, uint8_t length);
    void takeVendorArea(const uint8_t* area, uint32_t length);
};
