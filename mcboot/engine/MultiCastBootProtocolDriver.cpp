/*
 * Publishes the driver record, keeps the transport registry and turns the boot calls into events
 * for MultiCastBootState. Transports enter the registry through control(registerDriver);
 * getInterface then hands out the call table and opens them, which yields the handles that later
 * control and close calls need. A boot call that does work packs its arguments into an Args union
 * on its own stack and posts it through postGuarded, so the handler has finished with the union
 * when the call returns. Registry walks stop at the first empty slot.
 */
#include "mcboot/engine/MultiCastBootProtocolDriver.h"
#include "mcboot/engine/MultiCastBootState.h"
#include "mcboot/engine/MultiCastProtocolState.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

using Driver = MultiCastBootProtocolDriver;
using BootState = MultiCastBootState;

char Driver::driverTag[28] = "MultiProtocolDriver";
KoralDriver Driver::driver;
Driver::BootDriver Driver::bootDriver[Driver::noOfBootDrivers];

namespace {
PromKernelPublish kernelPublish PROM_PUBLISH_AT(PublishOrder::MultiProtocolDriver)(Driver::publish);

// The loaded system calls outside signals, and a signal may run on leaving an
// interrupt in the middle of a call: each call's step runs with interrupts
// disabled, so the engine never changes the ring or the states meanwhile.
int postGuarded(BootState::Event event, void* data) {
    // Covers the whole step, including the transport and engine calls that a handler makes from
    // inside it.
    unsigned level = Koral_driverDisableInterrupts();
    int result = BootState::handleEvent(event, data);
    Koral_driverEnableInterrupts(level);
    return result;
}
}  // namespace

// Every slot up to this one must be filled, because the walks end at the first gap: with slots 0
// and 2 filled and 1 empty, slot 2 does not count as registered.
bool Driver::registered(int slot) {
    if (slot < 0 || slot >= noOfBootDrivers)
        return false;
    for (int i = 0; i <= slot; ++i)
        if (!bootDriver[i].dr)
            return false;
    return true;
}

int Driver::slotOf(const KoralDriver* record) {
    // Empty slots hold null, so a null record would otherwise match the first of them.
    if (!record)
        return -1;
    for (int i = 0; i < noOfBootDrivers; ++i)
        if (bootDriver[i].dr == record)
            return i;
    return -1;
}

int Driver::transportControl(int slot, MultiCastBootDriver::ControlOpCode code,
                             MultiCastBootDriver::ControlArgs* args) {
    if (!registered(slot) || !bootDriver[slot].dr->control)
        return -1;
    // The transport is addressed by the handle its open returned, not by its slot number.
    return bootDriver[slot].dr->control(bootDriver[slot].instanceId, code, args);
}

void Driver::disconnectAll(int status) {
    for (int i = 0; i < noOfBootDrivers && bootDriver[i].dr; ++i) {
        // Fresh arguments for each transport, so nothing one of them writes there reaches the
        // next; results are ignored and the walk goes on after a failure.
        MultiCastBootDriver::ControlArgs args{};
        args.disconnectData.status = status;
        transportControl(i, MultiCastBootDriver::disconnect, &args);
    }
}

int Driver::control(int, unsigned command, void* args) {
    switch (command) {
    case getInterface: {
        auto* table = static_cast<PendlBootDriverInterface*>(args);
        if (!table)
            return -1;
        table->connect = connect;
        table->requestBuffer = requestBuffer;
        table->getBuffer = getBuffer;
        table->releaseBuffer = releaseBuffer;
        table->put = put;
        table->indicate = indicate;
        table->disconnect = disconnect;
        // Only transports registered by now are opened. The engine's hndEvent is handed to each as
        // its callback.
        for (int i = 0; i < noOfBootDrivers && bootDriver[i].dr; ++i) {
            if (!bootDriver[i].dr->open)
                continue;
            int handle =
                bootDriver[i].dr->open(0, nullptr, MultiCastProtocolState::hndEvent, reinterpret_cast<void*>(1));
            // A failed open keeps the previous handle, 0 after load, and the transport stays in
            // the registry.
            if (handle != -1)
                bootDriver[i].instanceId = handle;
        }
        return 0;
    }
    case getAnswer:
        if (!args)
            return -1;
        *static_cast<int*>(args) = 0;
        return 0;
    case getProcessorId: {
        int id;
        if (!args || MultiCastProtocolState::getProcessorId(id) < 0)
            return -1;
        *static_cast<int*>(args) = id;
        return 0;
    }
    case registerDriver: {
        // The answers are unusual here: 0 for a null record or a full registry, -1 for a record
        // that was stored.
        KoralDriver* record = args ? static_cast<Args*>(args)->registerData.driver : nullptr;
        if (!record)
            return 0;
        for (auto& slot : bootDriver)
            if (!slot.dr) {
                slot.dr = record;
                return -1;  // stored: the transports ignore the result
            }
        Koral_driverPrintf("Not possible to register driver with name: %s\n", record->driverName);
        return 0;
    }
    case deregisterDriver: {
        if (!args)
            return -1;
        int index = static_cast<Args*>(args)->deregisterData.index;
        if (index < 0 || index >= noOfBootDrivers)
            return -1;
        // Later records keep their slots, because the slot number is the driverId that connect
        // gave each transport. The next registration takes the lowest free slot and so fills this
        // one first.
        bootDriver[index].dr = nullptr;
        bootDriver[index].instanceId = 0;
        return 0;
    }
    default:
        Koral_driverPrintf("MultiCastBootProtocolDriver::control called with invalid command code: %d\n", command);
        return 0;
    }
}

int Driver::close(int) {
    for (int i = 0; i < noOfBootDrivers && bootDriver[i].dr; ++i)
        if (bootDriver[i].dr->close)
            bootDriver[i].dr->close(bootDriver[i].instanceId);
    return 0;
}

// The state machine keeps connectConfigData after this call returns: its buffer becomes the
// receive ring and its connectDone is called later. The caller must keep the structure and the
// buffer alive for the whole connection.
int Driver::connect(int connConfDataLength, PendlConnectData* connectConfigData) {
    Args args{};
    args.connectData.length = connConfDataLength;
    args.connectData.confData = connectConfigData;
    return postGuarded(BootState::Connect, &args);
}

int Driver::requestBuffer(int noOfBytes, int reqConfDataLength, char* requestConfigData) {
    Args args{};
    args.requestData.noOfBytes = noOfBytes;
    args.requestData.length = reqConfDataLength;
    args.requestData.confData = requestConfigData;
    return postGuarded(BootState::ReqBuffer, &args);
}

// The result is the byte count, not the handler's answer. In a state that ignores the event the
// count stays 0 and the caller's pointer comes back unchanged.
int Driver::getBuffer(char*& buffer) {
    Args args{};
    args.getData.noOfBytes = 0;
    args.getData.buffer = buffer;
    postGuarded(BootState::GetBuffer, &args);
    buffer = args.getData.buffer;
    return args.getData.noOfBytes;
}

// Answers 0 even when the state ignores the event or the pointer matches no message; the caller's
// pointer is not changed.
int Driver::releaseBuffer(char*& buffer) {
    Args args{};
    args.releaseData.buffer = buffer;
    postGuarded(BootState::ReleaseBuffer, &args);
    return 0;
}

// Besides the engine's result this can be 1, the answer of a state that takes no message, so
// testing only for a negative value misses that case.
int Driver::put(char* buffer, int noOfBytes) {
    Args args{};
    args.putData.noOfBytes = noOfBytes;
    args.putData.buffer = buffer;
    return postGuarded(BootState::PutBuffer, &args);
}

int Driver::indicate() { return 0; }

int Driver::disconnect() { return postGuarded(BootState::Disconnect, nullptr); }

void Driver::publish(PromInterface* promInterfaceAddress) {
    // The record is complete before Koral_driverPublish hands it out. The registry is left alone
    // here.
    driver = KoralDriver{};
    driver.driverName = driverTag;
    driver.control = control;
    driver.close = close;
    Koral_driverInitialize(promInterfaceAddress);
    Koral_driverPublish(&driver);
}

void Driver::restoreLoadValues() {
    for (auto& slot : bootDriver)
        slot = BootDriver{};
}
