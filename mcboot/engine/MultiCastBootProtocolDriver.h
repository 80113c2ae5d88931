// "MultiProtocolDriver": the boot-media driver through which the loaded system
// reads its load modules by multicast. Control command 1 hands out the seven
// boot calls; behind them lies the boot state machine (MultiCastBootState).
// The driver also keeps the registry of transports, through which the state
// machine and the protocol engine reach every transport.
#pragma once
#include <stddef.h>
#include "mcboot/codec/MultiCastBootDriver.h"
#include "prom/boot/PendlBootDriver.h"
#include "prom/driverapi/KoralDriver.h"
#include "prom/driverapi/PromInterface.h"

class MultiCastBootProtocolDriver {
public:
    static constexpr int noOfBootDrivers = 16;
    static constexpr int noOfInterfaces = 16;

    // A registered transport: its record and the handle its open returned.
    struct BootDriver {
        KoralDriver* dr;
        int instanceId;
        int interface[noOfInterfaces];  // 1 for each interface its connect reported
    };

    // What the boot calls pass to the state machine; commands 4 and 5 read
    // registerData and deregisterData at the start of their argument.
    union Args {
        struct {
            KoralDriver* driver;
        } registerData;
        struct {
            int index;
        } deregisterData;
        struct {
            int length;
            PendlConnectData* confData;
        } connectData;
        struct {
            int noOfBytes;
            int length;
            char* confData;
        } requestData;
        struct {
            int noOfBytes;
            char* buffer;
        } getData;
        struct {
            int noOfBytes;
            char* buffer;
        } putData;
        struct {
            char* buffer;
        } releaseData;
    };

    // What a transport reports to the engine's callback.
    enum EventType { read = 0, write = 1 };
    struct EventValues {
        int operation;  // EventType
        int driverId;   // the transport's registry slot
        int interface;
    };

    enum Command { getInterface = 1, getAnswer = 2, getProcessorId = 3, registerDriver = 4, deregisterDriver = 5 };

    static int control(int instanceId, unsigned command, void* args);
    static int close(int instanceId);
    static void publish(PromInterface* promInterfaceAddress);

    // The seven boot calls.
    static int connect(int connConfDataLength, PendlConnectData* connectConfigData);
    static int requestBuffer(int noOfBytes, int reqConfDataLength, char* requestConfigData);
    static int getBuffer(char*& buffer);
    static int releaseBuffer(char*& buffer);
    static int put(char* buffer, int noOfBytes);
    static int indicate();
    static int disconnect();

    // The slot holding `driver`, or -1.
    static int slotOf(const KoralDriver* driver);
    // Whether `slot` holds a transport that the registry walk reaches.
    static bool registered(int slot);
    // control(instanceId, code, args) of the transport in `slot`; -1 when there is none.
    static int transportControl(int slot, MultiCastBootDriver::ControlOpCode code,
                                MultiCastBootDriver::ControlArgs* args);
    // disconnect with `status` on every registered transport, in slot order.
    static void disconnectAll(int status);

    static char driverTag[28];
    static KoralDriver driver;
    static BootDriver bootDriver[noOfBootDrivers];

    // Back to the values at load (empty registry); for tests.
    static void restoreLoadValues();
};

#if defined(__i386__)
static_assert(sizeof(MultiCastBootProtocolDriver::Args) == 12, "Args: a 12-byte union");
static_assert(sizeof(MultiCastBootProtocolDriver::EventValues) == 12, "EventValues: three integers");
static_assert(sizeof(MultiCastBootProtocolDriver::BootDriver) == 72, "BootDriver: record, handle, 16 flags");
#endif
