/*
 * Runs boot calls and engine reports through one table: handleEvent picks the handler by bootState
 * and event, and the handler moves bootState through the reference it gets. Connect leads from
 * Idle to Ready and ConnectDone to Connected. From there ReqBuffer leads to Receive or
 * ReceiveFinish, and the last GetBuffer of a message leads back to Connected, where ReleaseBuffer
 * frees it; PutBuffer passes through Transmit. Ring positions and element indexes are shared with
 * the ring functions of the same class.
 */
#include "mcboot/engine/MultiCastBootState.h"
#include "mcboot/engine/MultiCastProtocolState.h"
#include "prom/driverapi/KoralDriverApi.h"

using BootState = MultiCastBootState;
using Driver = MultiCastBootProtocolDriver;
using Engine = MultiCastProtocolState;

BootState::State BootState::bootState = BootState::Idle;
int BootState::connectDataLength;
PendlConnectData* BootState::connectToken;
int BootState::connectDoneReceived;

// clang-format off
const BootState::Handler BootState::bootStateMatrix[NoOfStates][NoOfEvents] = {
    // Connect, ConnectTimeout, ConnectDone, ReqBuffer, GetBuffer, PutBuffer,
    // MessageReceived, MessageTransmited, Disconnect, InterruptTransfer, ReleaseBuffer
    /* Idle */ {handleConnectRequest, nullptr, nullptr, handleRequestBuffer2, nullptr, nullptr,
                nullptr, nullptr, handleDisconnect1, nullptr, nullptr},
    /* Ready */ {nullptr, handleConnectTimeout, handleConnectDone, handleRequestBuffer2, nullptr, nullptr,
                 handleMessageReceived, nullptr, handleDisconnect3, nullptr, nullptr},
    /* Connected */ {nullptr, nullptr, nullptr, handleRequestBuffer1, nullptr, handlePutBuffer,
                     handleMessageReceived, nullptr, handleDisconnect2, nullptr, handleReleaseBuffer},
    /* Receive */ {nullptr, nullptr, nullptr, handleRequestBuffer2, handleGetBuffer1, nullptr,
                   handleMessageReceived, nullptr, handleDisconnect1, handleInterruptTransfer, nullptr},
    /* ReceiveFinish */ {nullptr, nullptr, nullptr, handleRequestBuffer2, handleGetBuffer2, nullptr,
                         handleMessageReceived, nullptr, handleDisconnect1, handleInterruptTransfer, nullptr},
    /* Transmit */ {nullptr, nullptr, nullptr, handleRequestBuffer2, nullptr, nullptr,
                    handleMessageReceived, handleMessageTransmited, handleDisconnect1, nullptr, nullptr},
};
// clang-format on

int BootState::handleEvent(Event event, void* data) {
    // Checked before the table is indexed; an out-of-range value gets the same answer as an empty
    // cell.
    if (bootState < 0 || bootState >= NoOfStates || event < 0 || event >= NoOfEvents)
        return 1;
    Handler handler = bootStateMatrix[bootState][event];
    return handler ? handler(data, bootState) : 1;
}

int BootState::handleConnectRequest(void* data, State& state) {
    auto* args = static_cast<Args*>(data);
    // A disconnect whose DISCN has not yet left is completed before the
    // transports are connected again, so its write event cannot undo them.
    if (Engine::disconnectflag)
        Engine::completeDisconnect();
    connectDataLength = args->connectData.length;
    // Stored before allocateDataBuffer below, which takes the ring's address and length from it.
    connectToken = args->connectData.confData;

    // Stays -1 when no transport is registered, so such a connect fails.
    int outcome = -1;
    for (int i = 0; i < Driver::noOfBootDrivers && Driver::bootDriver[i].dr; ++i) {
        MultiCastBootDriver::ControlArgs control{};
        control.connectData.driverId = i;
        control.connectData.noOfInterfaces = 0;
        outcome = Driver::transportControl(i, MultiCastBootDriver::connect, &control);
        // Bounded by the array as well as by the reported count: a transport that reports 20
        // interfaces sets 16 flags.
        for (int n = 0; n < control.connectData.noOfInterfaces && n < Driver::noOfInterfaces; ++n)
            Driver::bootDriver[i].interface[n] = 1;
    }
    if (outcome < 0) {
        state = Idle;
        return -1;
    }
    // Set before the engine starts, so an event posted meanwhile is looked up in the Ready row.
    // The ring is set up only if the engine accepted the connect; if either step fails, the
    // engine's attempt and the transports' connections are both undone.
    state = Ready;
    if (Engine::handleEvent(Engine::Connect, nullptr) < 0 || allocateDataBuffer() < 0) {
        Engine::abandonConnect();
        Driver::disconnectAll(0);
        state = Idle;
        return -1;
    }
    return 0;
}

int BootState::handleConnectTimeout(void*, State& state) {
    // The ring is not dropped here; the next connect replaces the element array and resets every
    // position.
    Driver::disconnectAll(1);
    state = Idle;
    return 0;
}

int BootState::handleConnectDone(void*, State& state) {
    // Connected comes before the callback, so boot calls made from inside connectDone are already
    // accepted.
    state = Connected;
    connectDoneReceived = 1;
    if (connectToken && connectToken->connectDone)
        connectToken->connectDone(connectToken->connectDoneArg);
    return 0;
}

int BootState::handleRequestBuffer1(void*, State& state) {
    // Messages may have been recorded while Connected. If one is waiting, the caller can fetch it
    // at once; otherwise Receive waits for handleMessageReceived.
    state = pointerArrayEmpty ? Receive : ReceiveFinish;
    return 0;
}

// Refuses the request and leaves the state alone; only Connected accepts one.
int BootState::handleRequestBuffer2(void*, State&) { return 1; }

int BootState::handleGetBuffer1(void* data, State&) {
    // No message has arrived yet. The state stays Receive, so the caller can ask again without a
    // new request.
    static_cast<Args*>(data)->getData.noOfBytes = 0;
    return 1;
}

// The oldest message in two pieces: the first 288 bytes, then the rest. A
// message of 288 bytes or fewer is one piece of its own length.
int BootState::handleGetBuffer2(void* data, State& state) {
    auto& get = static_cast<Args*>(data)->getData;
    if (pointerArrayEmpty || !getPointerArray) {
        get.noOfBytes = 0;
        return 1;
    }
    const PointerElement& e = getPointerArray[activeElement];
    // flag is 1 when the next piece is a first piece. A message of 1000 bytes gives 288 bytes,
    // then 712 from pointer + 288; one of 288 bytes comes whole in a single call.
    if (flag == 1) {
        get.buffer = e.pointer;
        if (e.size <= static_cast<unsigned>(firstPieceSize)) {
            get.noOfBytes = static_cast<int>(e.size);
            state = Connected;
        } else {
            get.noOfBytes = firstPieceSize;
            // Makes handleReleaseBuffer wait for the second piece. The state stays ReceiveFinish,
            // so the next GetBuffer comes here again without another request.
            deleteFlag = 1;
            flag = 0;
        }
    } else {
        flag = 1;
        state = Connected;
        get.buffer = e.pointer + firstPieceSize;
        get.noOfBytes = static_cast<int>(e.size) - firstPieceSize;
    }
    return 0;
}

int BootState::handleReleaseBuffer(void* data, State&) {
    char* released = static_cast<Args*>(data)->releaseData.buffer;
    if (!pointerArrayEmpty && getPointerArray) {
        const PointerElement& e = getPointerArray[activeElement];
        // A message handed out in two pieces is freed only by the pointer to its second piece;
        // releasing the first changes nothing in the ring. A message handed out whole is freed by
        // its start.
        if (deleteFlag == 1) {
            if (released == e.pointer + firstPieceSize) {
                deleteFlag = 0;
                freeActiveElement();
            }
        } else if (released == e.pointer) {
            freeActiveElement();
        }
    }
    // Posted even when nothing was freed, and after the ring is updated, so an engine that asks
    // for room in response finds the space just released.
    Engine::handleEvent(Engine::BufferEmpty, released);
    return 0;
}

// Transmit before the send: a fast server's ACK can complete the message
// (MessageTransmited) while the send is still under way.
int BootState::handlePutBuffer(void* data, State& state) {
    state = Transmit;
    int result = Engine::handleEvent(Engine::send, &static_cast<Args*>(data)->putData);
    // Goes back only if the state is still Transmit, so a change made by an event during the
    // failed send is not overwritten.
    if (result < 0 && state == Transmit)
        state = Connected;
    return result;
}

int BootState::handleMessageTransmited(void*, State& state) {
    state = Connected;
    return 0;
}

// A message the engine completed (and will acknowledge): recorded in every
// state that has a ring; only Receive moves on to ReceiveFinish.
int BootState::handleMessageReceived(void*, State& state) {
    // No ring, so the message cannot be kept; the negative answer tells the engine so.
    if (!getPointerArray)
        return -1;
    // Equal indexes with a non-empty array mean that all 100 entries are in use.
    if (fillElement == activeElement && !pointerArrayEmpty) {
        Koral_driverPrintf("Serious error. No entries left in pointerArray\n");
        return -1;
    }
    // Start and length come from the last getMemBufferStart call, not from the event's data.
    getPointerArray[fillElement] = PointerElement{getBuffer, getBufferSize};
    // The block is now a message; the next reservation begins at fillBuffer unless it has to wrap.
    getBuffer = fillBuffer;
    if (++fillElement == pointerArraysize)
        fillElement = 0;
    if (pointerArrayEmpty) {
        pointerArrayEmpty = 0;
        // In Connected or Transmit the state is kept, and the next ReqBuffer finds the message
        // through pointerArrayEmpty.
        if (state == Receive)
            state = ReceiveFinish;
    }
    return 0;
}

int BootState::handleInterruptTransfer(void*, State& state) {
    // The message is not freed, so after a break between its two pieces the next request delivers
    // it again from its first byte.
    flag = 1;
    state = Connected;
    return 0;
}

int BootState::handleDisconnect1(void*, State&) {
    // Acts only while no connection has ever completed. The state is kept and the answer is 1
    // either way, so a Disconnect in Receive, ReceiveFinish or Transmit does not end the
    // connection.
    if (!connectDoneReceived)
        Driver::disconnectAll(1);
    return 1;
}

int BootState::handleDisconnect2(void*, State& state) {
    // The transports are not told from here. If the engine's disconnect is still pending at the
    // next connect, handleConnectRequest completes it first.
    Engine::handleEvent(Engine::disconnect, nullptr);
    if (messBufferStart)
        deAllocateDataBuffer();
    state = Idle;
    return 0;
}

// Disconnect while waiting for the server: as the connect timer's expiry,
// and the ring is dropped, so that the next connect starts afresh.
int BootState::handleDisconnect3(void*, State& state) {
    // The engine gives up its attempt before the transports are disconnected. The answer is 1
    // although the state does change to Idle.
    Engine::abandonConnect();
    Driver::disconnectAll(1);
    if (messBufferStart)
        deAllocateDataBuffer();
    state = Idle;
    return 1;
}

void BootState::restoreLoadValues() {
    // Also clears messBufferStart and getPointerArray, which is why they are not reset below.
    deAllocateDataBuffer();
    bootState = Idle;
    connectDataLength = 0;
    connectToken = nullptr;
    connectDoneReceived = 0;
    messBufferEnd = fillBuffer = emptyBuffer = getBuffer = nullptr;
    messBufferFull = 0;
    fillElement = activeElement = 0;
    pointerArrayEmpty = 1;
    getBufferSize = 0;
    flag = 1;
    deleteFlag = 0;
}
