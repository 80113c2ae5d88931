// The board's side of the multicast loading protocol: the dispatch of the
// transports' events, the receive and transmit machines (tables of handlers
// indexed by state and event, an empty cell answers 0), the connect machine,
// the supervision frames and the timers. It runs in signals of the kernel and
// in the transports' callbacks, one at a time.
#pragma once
#include <stdint.h>
#include "mcboot/codec/VexMulticastFrame.h"
#include "mcboot/codec/VexMulticastMessage.h"
#include "mcboot/codec/VexMulticastNumberSet.h"
#include "mcboot/engine/MultiCastBootProtocolDriver.h"

class MultiCastProtocolState {
public:
    enum EventType { Rec = 0, Trans = 1, Sup = 2, Conn = 3 };

    enum ReceiveState { NotConnected_re = 0, Idle_re, Receive, NoOfReceiveStates };
    enum ReceiveEvent { Connect_re = 0, STR, DFR, ETR, BufferEmpty, DISCN, NoOfReceiveEvents };

    enum TransmitState { NotConnected_tr = 0, Idle_tr, WaitForReady, Transmit, WaitForAcknowledge, NoOfTransmitStates };
    enum TransmitEvent { Connect_tr = 0, send, RDY, NAK, ACK, continueToSend, kick, NoOfTransmitEvents };

    enum ConnectState { NotConnected_conn = 0, Connected_conn };
    enum ConnectEvent { Connect = 0, ICONN, CONN, CONND, disconnect };
    enum SupervisionEvent { Ping_re = 0, Alive_re };
    enum TimeoutType { RdyTimeout = 0, AckTimeout, ConnTimeout, NoOfTimeouts };

    using ReceiveHandler = int (*)(VexMulticastFrame* frame);
    using TransmitHandler = int (*)(void* data);

    // The transports' callback: args points to EventValues.
    static void hndEvent(void* args, void* data);
    // A received frame.
    static int handleEvent(void* data);
    static int handleEvent(ReceiveEvent event, void* data);
    static int handleEvent(TransmitEvent event, void* data);
    static int handleEvent(ConnectEvent event, void* data);
    static int handleEvent(SupervisionEvent event);

    static int getProcessorId(int& id);
    // Timer interrupt: clears the timer's flag and posts timeoutHandler.
    static void timeoutHnd(void* id);
    static void timeoutHandler(void* id);
    // Timer interrupt, every 200 ms while a disconnect is unanswered: posts the DISCN.
    static void discnHandler(void* count);

    // The boot state machine's Ready left without a connection: connectflag
    // cleared, the DISCN repeater stopped.
    static void abandonConnect();
    // The disconnect after a DISCN: every transport down, status 1.
    static void completeDisconnect();

    static ReceiveState stateReceive;
    static TransmitState stateTransmit;
    static ConnectState stateConn;
    static int ownPS;
    static int activeDriver;
    static int activeInterface;
    static int sizeOfFrame;
    static int connectedDriver;  // slot and interface of the connection; -1 while none
    static int connectedInterface;

    static int actualMessageNo;
    static int totalNoOfFrames;
    static char* receivedFramesList;
    static int receivedFrames;
    static VexMulticastMessage* msg;
    static char* memBuff;
    static int suspendFlag;
    static int tmpmsgSz;
    static int tmpframeSize;
    static int completedMessageNo;  // the last message completed here
    static int messageCompleted;

    static int sendMessageNo;
    static int sendDataFrameNo;
    static int maxFrameNo;
    static char* tmpSendBuffer;
    static VexMulticastMessage* sendMsg;
    static VexMulticastNumberSet* missingFrames;
    static int missingFrameMode;
    static int missingFrameListSize;
    static int firstTime;
    static int nakReceivedFlag;
    static int endFlag;

    static int connectflag;
    static int initConnectDone;
    static int connecDoneFlag;
    static int realConnectDone;
    static int connFlag;
    static int disconnectflag;
    static int disconnectedDone;
    static int rdyTimeoutId;
    static int rdyTimeoutSet;
    static int ackTimeoutId;
    static int ackTimeoutSet;
    static int connTimeoutId;
    static int connTimeoutSet;
    static unsigned timerCount[NoOfTimeouts];  // advanced by every start and stop
    static int discnTimeoutId;
    static int discnTimeoutSet;
    static unsigned discnCount;

    static const ReceiveHandler receiveStateMatrix[NoOfReceiveStates][NoOfReceiveEvents];
    static const TransmitHandler transmitStateMatrix[NoOfTransmitStates][NoOfTransmitEvents];

    static constexpr const char* processorIdKey = "MulticastProcessorId";
    static constexpr unsigned discnRepeatMs = 200;

    // Timers: attach and detach with interrupts disabled.
    static void startTimer(TimeoutType type);
    static void stopTimer(TimeoutType type);
    static unsigned timerDuration();

    // Back to the values at load, timers detached and memory freed; for tests.
    static void restoreLoadValues();

private:
    // Sending: the frame goes to the active transport and is destroyed.
    static int sendFrame(VexMulticastFrame* frame);
    static int sendOther(VexFrameType type, int msgNo);
    static int sendSTR();
    static int sendETR();
    static int sendDataFrame(int frameNo);

    static int handleReceiveConnect(VexMulticastFrame*);
    static int handleSTR1(VexMulticastFrame* frame);
    static int handleSTR2(VexMulticastFrame* frame);
    static int handleDFR(VexMulticastFrame* frame);
    static int handleETR1(VexMulticastFrame* frame);
    static int handleETR2(VexMulticastFrame* frame);
    static int handleBufferEmpty(VexMulticastFrame*);
    static int handleDISCN(VexMulticastFrame*);
    static int serveSTR(VexMulticastFrame* frame);
    static void dropReceivedMessage();

    static int handleTransmitConnect(void*);
    static int handleSend(void* data);
    static int handleRDY(void* data);
    static int handleContinueToSend(void*);
    static int handleContinueToSend2(void*);
    static int handleNAK1(void* data);
    static int handleNAK2(void* data);
    static int handleACK(void* data);
    static void putNAKNumbers(VexMulticastFrame* frame);
    static void startRepair();
    static void dropSentMessage();

    static int match(VexMulticastFrame* frame);
    static int answerConnect(VexMulticastFrame* frame, bool initial);
    static void startDiscnRepeater();
    static void stopDiscnRepeater();
    static void discnSignal(void* count);
};
