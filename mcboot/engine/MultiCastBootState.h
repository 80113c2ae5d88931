// The boot state machine behind the boot calls of "MultiProtocolDriver": it
// connects and disconnects the transports, starts and ends the engine's
// connection, keeps received messages in a ring in the caller's own memory
// and hands each out in two pieces, and passes messages to be sent to the
// engine. A table of handlers indexed by state and event; an empty cell
// ignores the event and answers 1.
#pragma once
#include "mcboot/engine/MultiCastBootProtocolDriver.h"

class MultiCastBootState {
public:
    enum State { Idle = 0, Ready, Connected, Receive, ReceiveFinish, Transmit, NoOfStates };
    enum Event {
        Connect = 0,
        ConnectTimeout,
        ConnectDone,
        ReqBuffer,
        GetBuffer,
        PutBuffer,
        MessageReceived,
        MessageTransmited,
        Disconnect,
        InterruptTransfer,
        ReleaseBuffer,
        NoOfEvents
    };

    struct PointerElement {
        char* pointer;  // start of a message in the ring
        unsigned size;  // its length in bytes
    };

    using Handler = int (*)(void* data, State& state);
    using Args = MultiCastBootProtocolDriver::Args;

    static constexpr int pointerArraysize = 100;
    static constexpr int firstPieceSize = 288;

    static int handleEvent(Event event, void* data);
    // Room for a message of `size` bytes in the ring: its start, or 0.
    static char* getMemBufferStart(unsigned size);
    // Gives back the room of the last reservation, which starts at `block`
    // and was never recorded as a message.
    static void returnMemBuffer(char* block);
    static int allocateDataBuffer();
    static void deAllocateDataBuffer();

    static State bootState;
    static int connectDataLength;
    static PendlConnectData* connectToken;
    static int connectDoneReceived;
    static char* messBufferStart;
    static char* messBufferEnd;
    static char* fillBuffer;
    static char* emptyBuffer;
    static char* getBuffer;
    static int messBufferFull;
    static PointerElement* getPointerArray;
    static int fillElement;
    static int activeElement;
    static int pointerArrayEmpty;
    static unsigned getBufferSize;
    static int flag;
    static int deleteFlag;

    static const Handler bootStateMatrix[NoOfStates][NoOfEvents];

    // Back to the values at load (the element array freed); for tests.
    static void restoreLoadValues();

private:
    static int handleConnectRequest(void* data, State& state);
    static int handleConnectTimeout(void* data, State& state);
    static int handleConnectDone(void* data, State& state);
    static int handleRequestBuffer1(void* data, State& state);
    static int handleRequestBuffer2(void* data, State& state);
    static int handleGetBuffer1(void* data, State& state);
    static int handleGetBuffer2(void* data, State& state);
    static int handleReleaseBuffer(void* data, State& state);
    static int handlePutBuffer(void* data, State& state);
    static int handleMessageTransmited(void* data, State& state);
    static int handleMessageReceived(void* data, State& state);
    static int handleInterruptTransfer(void* data, State& state);
    static int handleDisconnect1(void* data, State& state);
    static int handleDisconnect2(void* data, State& state);
    static int handleDisconnect3(void* data, State& state);
    static char* reserve(char* block, unsigned size);
    static void freeActiveElement();
};
