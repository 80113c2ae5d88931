// The driver shell that both multicast transports share: the one registered
// user (the engine's callback and owner), registration with
// "MultiProtocolDriver" when started, and the control entry that hands each
// transport-interface code to the transport's `Access` class.
//
// `Access` gives: `texts` (TransportTexts.h) and static connect, send,
// disconnect, compareNetworkAddress, activeInterface and getFrameSize.
#pragma once
#include "mcboot/codec/MultiCastBootDriver.h"
#include "mcboot/engine/MultiCastBootProtocolDriver.h"
#include "prom/driverapi/KoralDriver.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/PromInterface.h"

template <class Access>
class MultiCastBootTransport : public MultiCastBootDriver {
    using Driver = MultiCastBootProtocolDriver;

public:
    using Callback = KoralDriver::OpenCallback;
    static constexpr int instance = 1;

    static int start() {
        Driver::Args args{};
        args.registerData.driver = &driver;
        if (KoralDriver* protocol = Koral_driverLookup("MultiProtocolDriver"))
            if (protocol->control)
                protocol->control(0, Driver::registerDriver, &args);
        return 0;
    }

    static int open(unsigned, void*, Callback callback, void* owner) {
        if (!owner) {
            Koral_driverPrintf("%s", Access::texts.ownerZero);
            return -1;
        }
        return registerEventHandler(callback, owner);
    }

    static int control(int, unsigned code, void* argument) {
        auto* args = static_cast<ControlArgs*>(argument);
        if (!args)
            return -1;
        switch (code) {
        case connect:
            myDriverId = args->connectData.driverId;
            return Access::connect(args->connectData.noOfInterfaces);
        case send:
            return Access::send(args->sendData.data, args->sendData.size, args->sendData.interface);
        case disconnect: {
            int result = Access::disconnect(args->disconnectData.status);
            myDriverId = 0;
            return result;
        }
        case compareNetworkAddress:
            return Access::compareNetworkAddress(args->compareNetworkAddressData.length,
                                                 args->compareNetworkAddressData.address);
        case activeInterface:
            return Access::activeInterface(args->activeInterfaceData.interface);
        case getFrameSize:
            return Access::getFrameSize(args->getFrameSizeData.interface, args->getFrameSizeData.sizeOfFrame);
        default:
            return -1;
        }
    }

    // Deregisters the slot that holds this transport's record (myDriverId is
    // 0 after a disconnect and may name another transport's slot).
    static int close(int instanceId) {
        int slot = Driver::slotOf(&driver);
        if (slot >= 0)
            if (KoralDriver* protocol = Koral_driverLookup("MultiProtocolDriver"))
                if (protocol->control) {
                    Driver::Args args{};
                    args.deregisterData.index = slot;
                    protocol->control(0, Driver::deregisterDriver, &args);
                }
        deregisterEventHandler(instanceId);
        return 0;
    }

    static void publish(PromInterface* promInterfaceAddress) {
        driver = KoralDriver{};
        driver.driverName = Access::texts.driverTag;
        driver.start = start;
        driver.open = open;
        driver.control = control;
        driver.close = close;
        Koral_driverInitialize(promInterfaceAddress);
        Koral_driverPublish(&driver);
    }

    static int registerEventHandler(Callback callback, void* owner) {
        if (myOwnerId) {
            if (Access::texts.oneUser)
                Koral_driverPrintf("%s", Access::texts.oneUser);
            return -1;
        }
        myHandler = callback;
        myOwnerId = owner;
        return instance;
    }

    static int deregisterEventHandler(int instanceId) {
        if (instanceId != instance) {
            if (Access::texts.wrongInstance)
                Koral_driverPrintf("%s", Access::texts.wrongInstance);
            return -1;
        }
        myHandler = nullptr;
        myOwnerId = nullptr;
        return 0;
    }

    // Reports a frame (read, with the frame) or a completed send (write, null)
    // on `interface` to the registered user.
    static void report(Driver::EventType operation, int interface, void* data) {
        Driver::EventValues values{operation, myDriverId, interface};
        if (myHandler)
            myHandler(&values, data);
    }

    static void restoreLoadValues() {
        myHandler = nullptr;
        myOwnerId = nullptr;
        myDriverId = 0;
    }

    static inline KoralDriver driver{};
    static inline int myDriverId = 0;
    static inline Callback myHandler = nullptr;
    static inline void* myOwnerId = nullptr;
};
