// The UDP multicast transport, through the non-blocking sockets of "sockDrv".
// On connect, per usable interface: a data socket (the first free port from
// 5012), a connect socket that announces the board with an Establish to
// 225.0.0.2:5011 every 3 s, and after the server's EstablishAck a socket on
// the group it names. Frames go to the source of the last frame received on
// the interface; frames a socket refuses as not ready are held, up to
// `maxHeld`, and sent again on its write events.
#pragma once
#include <stdint.h>
#include "mcboot/engine/MultiCastBootProtocolDriver.h"
#include "mcboot/transport/TransportTexts.h"
#include "prom/driverapi/SockOps.h"

class TransmitAccess {
public:
    static constexpr int frameSizeOfInterface = 8000;
    static constexpr int firstDataPort = 5012;
    static constexpr int dataPorts = 256;         // 5012 .. 5012 + 255
    static constexpr int connectBindAttempts = 3;
    static constexpr int maxHeld = 8;
    static constexpr unsigned repeatMs = 3000;
    static constexpr int establishPort = 5011;
    static constexpr int maxInterfaces = 16;
    static constexpr int noSocket = -1;

    struct InterfaceTableEntry {
        uint32_t adress;  // network order
        int sd;           // data socket
        int pmpsd;        // group socket, after the EstablishAck
        int hbsd;         // connect socket
        int hbsdPort;     // network order, as getsockname reports it
        int sockPort;     // host order
        KoralSockAddr destAddr;
        unsigned pingTimer;
        int frameSize;
    };

    // A frame waiting for a write event.
    struct HeldFrame {
        char* data;
        int length;
        int interface;
        KoralSockAddr destAddr;
    };

    static const TransportTexts texts;

    static int connect(int& noOfInterfaces);
    static int send(const void* data, int size, int interface);
    static int disconnect(int status);
    static int compareNetworkAddress(unsigned length, char* address);
    static int activeInterface(int interface);
    static int getFrameSize(int interface, int& size);

    static void quillon(void* interface);
    static void reQuillon(void* interface);
    static void setupHandler(int socket, void* interface, int events);
    static void eventHandler(int socket, void* interface, int events);

    static int numberOfInt;
    static InterfaceTableEntry* interfaceTable;
    static int frameSent;
    static int ppBlocked;  // frames held
    static HeldFrame held[maxHeld];
    static uint32_t mcGroup;  // the group joined (network order)
    static int mcPortJoined;  // its port (host order); -1 before the first EstablishAck
    static unsigned connection;  // counts connects and disconnects; a stale repeat signal sees it change

    static void restoreLoadValues();

private:
    static int openInterface(int k, uint32_t address);
    static void closeSockets(InterfaceTableEntry& e);
    static void joinGroup(int k, uint32_t group, int port);
    static void releaseHeld();
    static void quillonSignal(void* argument);
    static bool usable(int interface);
    static void dropFirstHeld();
};

static_assert(sizeof(TransmitAccess::InterfaceTableEntry) == 48, "InterfaceTableEntry is 48 bytes");
