// The engine's dispatch: the transports' events, the classes of received
// frames, and sending through the registry.
#include "mcboot/engine/MultiCastProtocolState.h"
#include "prom/driverapi/KoralDriverApi.h"

using Engine = MultiCastProtocolState;
using Driver = MultiCastBootProtocolDriver;

// Routes what the transports report into the protocol machines and carries their answers back out.
// hndEvent filters the event, records the active transport, interface and frame size, then passes
// a read to the frame handler or a write to the transmit machine. A received frame is classified
// by type and goes to the receive, transmit, supervision or connect handler; the first two look up
// their action by state and event. Answers leave through sendFrame on the transport recorded last,
// so that state must be updated before any handler runs.
Engine::ReceiveState Engine::stateReceive = Engine::NotConnected_re;
Engine::TransmitState Engine::stateTransmit = Engine::NotConnected_tr;
Engine::ConnectState Engine::stateConn = Engine::NotConnected_conn;
int Engine::ownPS = -1;
int Engine::activeDriver;
int Engine::activeInterface;
int Engine::sizeOfFrame;
int Engine::connectedDriver = -1;
int Engine::connectedInterface = -1;

namespace {
struct Classified {
    Engine::EventType type;
    // Held as int because its enum depends on `type`; the dispatch casts it back.
    int event;
};

// The class and event of a received frame type; false for types that are
// ignored (`ignored` set) or erroneous.
bool FrameTypeToEventConversion(int frameType, Classified& out, bool& ignored) {
    ignored = false;
    switch (frameType) {
    // The global name is the type in the frame, the Engine name a table column. They are separate
    // enums, so the value is mapped and not cast.
    case ::STR: out = {Engine::Rec, Engine::STR}; return true;
    case ::ETR: out = {Engine::Rec, Engine::ETR}; return true;
    case ::DFR: out = {Engine::Rec, Engine::DFR}; return true;
    case ::RDY: out = {Engine::Trans, Engine::RDY}; return true;
    case ::ACK: out = {Engine::Trans, Engine::ACK}; return true;
    case ::NAK: out = {Engine::Trans, Engine::NAK}; return true;
    case ::PING: out = {Engine::Sup, Engine::Ping_re}; return true;
    case ::ALIVE: out = {Engine::Sup, Engine::Alive_re}; return true;
    case ::CONN: out = {Engine::Conn, Engine::CONN}; return true;
    case ::CONND: out = {Engine::Conn, Engine::CONND}; return true;
    case ::ICONN: out = {Engine::Conn, Engine::ICONN}; return true;
    // Ignored types end as 0 in the caller, erroneous ones as -1.
    case ::SET:
    case ::DISCN: ignored = true; return false;
    default:
        Koral_driverPrintf("Multicast frame with erroneous type received: %d\n", frameType);
        return false;
    }
}
}  // namespace

void Engine::hndEvent(void* args, void* data) {
    auto* values = static_cast<Driver::EventValues*>(args);
    if (!values || !Driver::registered(values->driverId))
        return;
    // Once connected, only the connection's transport and interface are
    // served, so no message under way changes its frame size.
    if (connectedDriver >= 0 && (values->driverId != connectedDriver || values->interface != connectedInterface))
        return;
    // Set before the frame is handled, so an answer goes out on the transport and interface that
    // brought the frame.
    activeDriver = values->driverId;
    if (values->interface != activeInterface)
        Koral_driverPrintf("Change interface. New interface: %d Old interface: %d\n", values->interface,
                           activeInterface);
    activeInterface = values->interface;

    MultiCastBootDriver::ControlArgs control{};
    control.getFrameSizeData.interface = activeInterface;
    // The current size is filled in first: a transport that leaves the field alone then counts as
    // unchanged.
    control.getFrameSizeData.sizeOfFrame = sizeOfFrame;
    Driver::transportControl(activeDriver, MultiCastBootDriver::getFrameSize, &control);
    bool kickNeeded = false;
    if (control.getFrameSizeData.sizeOfFrame != sizeOfFrame) {
        // Stored before a read is dispatched, because serveSTR checks an announced transfer
        // against this size and handleETR1 derives from it how many numbers fit in a NAK.
        sizeOfFrame = control.getFrameSizeData.sizeOfFrame;
        kickNeeded = stateTransmit == WaitForReady || stateTransmit == Transmit || stateTransmit == WaitForAcknowledge;
    }

    if (values->operation == Driver::read) {
        handleEvent(data);
    } else if (values->operation == Driver::write) {
        // The ETR has left while the answer is awaited: no write event is pending.
        if (stateTransmit == WaitForAcknowledge)
            endFlag = 0;
        // Completed sends drive the transfer: in Transmit, continueToSend sends the next frame or
        // the closing ETR, and in NotConnected_tr it completes a pending disconnect.
        handleEvent(kickNeeded ? kick : continueToSend, nullptr);
    }
}

int Engine::handleEvent(void* data) {
    if (!data) {
        Koral_driverPrintf("Error. Data pointer in MultiCastProtocolState::handleEvent must not be zero\n");
        return -1;
    }
    // The frame object lives on the stack, so handlers may use the pointer they get only until
    // they return.
    VexMulticastFrame frame(static_cast<char*>(data), 0);
    Classified c;
    bool ignored;
    if (!FrameTypeToEventConversion(frame.getType(), c, ignored)) {
        if (ignored)
            return 0;
        Koral_driverPrintf("Error. FrameTypeToEventConversion failed\n");
        return -1;
    }
    // The cast selects the overload, and with it the machine. Supervision events need nothing from
    // the frame but its type.
    switch (c.type) {
    case Rec: return handleEvent(static_cast<ReceiveEvent>(c.event), &frame);
    case Trans: return handleEvent(static_cast<TransmitEvent>(c.event), &frame);
    case Sup: return handleEvent(static_cast<SupervisionEvent>(c.event));
    default: return handleEvent(static_cast<ConnectEvent>(c.event), &frame);
    }
}

int Engine::handleEvent(ReceiveEvent event, void* data) {
    // State and event index the table directly, so values outside it are answered 0 like an empty
    // cell.
    if (stateReceive < 0 || stateReceive >= NoOfReceiveStates || event < 0 || event >= NoOfReceiveEvents)
        return 0;
    // A STR (1) in Idle_re (1) finds handleSTR1 and in Receive (2) handleSTR2; a DFR in Idle_re
    // finds an empty cell and is dropped.
    ReceiveHandler handler = receiveStateMatrix[stateReceive][event];
    return handler ? handler(static_cast<VexMulticastFrame*>(data)) : 0;
}

// What `data` points to depends on the event: the put's arguments for send, the received frame for
// RDY, NAK and ACK, null for continueToSend.
int Engine::handleEvent(TransmitEvent event, void* data) {
    if (stateTransmit < 0 || stateTransmit >= NoOfTransmitStates || event < 0 || event >= NoOfTransmitEvents)
        return 0;
    TransmitHandler handler = transmitStateMatrix[stateTransmit][event];
    return handler ? handler(data) : 0;
}

// Takes ownership, so callers can pass a new frame directly. The result is the transport's own, or
// -1 when nothing was sent; sendETR and the disconnect rely on a negative value meaning that no
// write event will follow.
int Engine::sendFrame(VexMulticastFrame* frame) {
    if (!frame)
        return -1;
    int result = -1;
    // A frame without a size is not handed over, but it is still deleted below.
    if (frame->getFrameSize() > 0) {
        MultiCastBootDriver::ControlArgs control{};
        control.sendData.data = frame->getFrame();
        control.sendData.size = frame->getFrameSize();
        control.sendData.interface = activeInterface;
        result = Driver::transportControl(activeDriver, MultiCastBootDriver::send, &control);
    }
    delete frame;
    return result;
}

// ownPS is read at the moment of sending, so a frame sent before match succeeds carries the
// earlier id, -1 after load.
int Engine::sendOther(VexFrameType type, int msgNo) { return sendFrame(new VexMulticastFrame(type, ownPS, msgNo, -1)); }
