// What the multicast protocol engine and the boot state machine ask of a
// transport through the control entry of its driver record:
// control(instanceId, ControlOpCode, ControlArgs*).
#pragma once
#include <stddef.h>

class MultiCastBootDriver {
public:
    enum ControlOpCode {
        connect = 1,                // bring the transport up; 0 or more on success
        send = 2,                   // send one frame on one interface
        disconnect = 3,             // take the transport down
        compareNetworkAddress = 4,  // non-zero when the address names this board
        activeInterface = 5,        // the interface chosen for the rest of the connection
        getFrameSize = 6,           // the frame size in bytes on an interface
    };

    union ControlArgs {
        struct {
            int driverId;        // in: the registry slot
            int noOfInterfaces;  // out
        } connectData;
        struct {
            char* data;
            int size;
            int interface;
        } sendData;
        struct {
            int status;
        } disconnectData;
        struct {
            unsigned length;
            char* address;
        } compareNetworkAddressData;
        struct {
            int interface;
        } activeInterfaceData;
        struct {
            int interface;   // in
            int sizeOfFrame;  // out
        } getFrameSizeData;
    };
};

#if defined(__i386__)
static_assert(sizeof(MultiCastBootDriver::ControlArgs) == 12, "ControlArgs: a 12-byte union");
static_assert(offsetof(MultiCastBootDriver::ControlArgs, sendData.interface) == 8 &&
                  offsetof(MultiCastBootDriver::ControlArgs, getFrameSizeData.sizeOfFrame) == 4 &&
                  offsetof(MultiCastBootDriver::ControlArgs, compareNetworkAddressData.address) == 4,
              "ControlArgs members");
#endif
