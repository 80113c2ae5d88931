// The raw Ethernet transport: protocol frames in Ethernet frames of type
// 0x0809 on every "eth%d" port, each listening to 01:00:5B:00:00:37 besides
// its own address. Received buffers are queued in the driver's receive path
// and handed to the engine from a signal, ten per run; answers go to the
// hardware address of the last frame received on the port.
#pragma once
#include <stdint.h>
#include "mcboot/engine/MultiCastBootProtocolDriver.h"
#include "mcboot/transport/TransportTexts.h"
#include "mcboot/transport/ether/EtherBuffQueue.h"
#include "prom/driverapi/KoralDriver.h"
#include "prom/ether/NetUser.h"

class TransmitEtherAccess {
public:
    static constexpr uint16_t etherType = 0x0809;
    static constexpr int frameSizeOfInterface = 1500;
    static constexpr int signalRun = 10;
    static constexpr int minimumFrame = 60;

    struct InterfaceTableEntry {
        KoralDriver* ethDriver;
        int ethDrvRef;  // the channel's handle; negative: the port takes no part
        NetUser netUser;
        uint8_t destAddr[6];
        uint8_t McAddr[6];
        int frameSize;
    };

    static const TransportTexts texts;

    static int connect(int& noOfInterfaces);
    static int send(const void* data, int size, int interface);
    static int disconnect(int status);
    static int compareNetworkAddress(unsigned length, char* address);
    static int activeInterface(int interface);
    static int getFrameSize(int interface, int& size);

    static void rxHandler(NetMsg* msg, void* userRef);
    static void txHandler(void* userRef, NetMsg* msg);
    static void rxSigHandler(void* interface);
    static void txSigHandler(void* interface);

    // The six bytes of a hardware address written as colon-separated
    // hexadecimal bytes, read from at most `length` characters; false unless
    // six bytes were read.
    static bool eth_addr(const char* text, unsigned length, uint8_t address[6]);

    static int numberOfInt;
    static InterfaceTableEntry* interfaceTable;
    static int frameSent;
    static int thiz;
    static int inFlight;  // buffers handed to a driver, not yet given back
    static EtherBuffQueue* ethBuffQue;
    static char alignedFrame[frameSizeOfInterface];  // a received frame whose payload was not aligned

    static void restoreLoadValues();

private:
    static bool usable(int interface);
};
