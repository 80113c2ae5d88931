// The receive machine: messages from the load server, announced by a STR,
// carried by DFRs into the caller's ring and closed by an ETR.
#include <string.h>
#include "mcboot/engine/MultiCastBootState.h"
#include "mcboot/engine/MultiCastProtocolState.h"
#include "prom/driverapi/KoralDriverApi.h"

using Engine = MultiCastProtocolState;
using BootState = MultiCastBootState;

int Engine::actualMessageNo;
int Engine::totalNoOfFrames;
char* Engine::receivedFramesList;
int Engine::receivedFrames;
VexMulticastMessage* Engine::msg;
char* Engine::memBuff;
int Engine::suspendFlag;
int Engine::tmpmsgSz;
int Engine::tmpframeSize;
int Engine::completedMessageNo;
int Engine::messageCompleted;

// clang-format off
const Engine::ReceiveHandler Engine::receiveStateMatrix[NoOfReceiveStates][NoOfReceiveEvents] = {
    // Connect_re, STR, DFR, ETR, BufferEmpty, DISCN
    /* NotConnected_re */ {handleReceiveConnect, nullptr, nullptr, nullptr, handleBufferEmpty, handleDISCN},
    /* Idle_re */ {nullptr, handleSTR1, nullptr, handleETR2, handleBufferEmpty, handleDISCN},
    /* Receive */ {nullptr, handleSTR2, handleDFR, handleETR1, handleBufferEmpty, handleDISCN},
};
// clang-format on

namespace {
struct StrInfo {
    int msgSize, frameSize, numberOfFrames, selectFlag, listLength;
    int* list;
};

bool readSTR(VexMulticastFrame* frame, StrInfo& s) {
    return frame && frame->getSTRInfo(s.msgSize, s.frameSize, s.numberOfFrames, s.selectFlag, s.list, s.listLength);
}

bool addressesThisBoard(const StrInfo& s, int ownPS) {
    bool listed = false;
    for (int i = 0; i < s.listLength; ++i)
        listed = listed || s.list[i] == ownPS;
    return s.selectFlag == Include ? listed : s.selectFlag == Exclude && !listed;
}

// A transfer the board can take: a message of at least one byte, frames that
// fit the interface, and the frame count that size and frame size give.
bool consistent(const StrInfo& s, int sizeOfFrame) {
    if (s.msgSize < 1 || s.frameSize <= VexMulticastFrame::headerSize || s.frameSize > sizeOfFrame)
        return false;
    int64_t split = s.frameSize - VexMulticastFrame::headerSize;
    return s.numberOfFrames == (int64_t(s.msgSize) + split - 1) / split;
}
}  // namespace

int Engine::handleReceiveConnect(VexMulticastFrame*) {
    stateReceive = Idle_re;
    return 0;
}

int Engine::handleSTR1(VexMulticastFrame* frame) {
    connectflag = 0;
    return serveSTR(frame);
}

// A STR in Receive: the same message is answered with RDY again; a STR of
// another message addressed to this board gives the old one's room back and
// is served.
int Engine::handleSTR2(VexMulticastFrame* frame) {
    if (frame->getMessageNumber() == actualMessageNo)
        return sendOther(::RDY, actualMessageNo);
    return serveSTR(frame);
}

int Engine::serveSTR(VexMulticastFrame* frame) {
    int msgNo = frame->getMessageNumber();
    StrInfo s;
    if (!readSTR(frame, s) || !addressesThisBoard(s, ownPS) || !consistent(s, sizeOfFrame))
        return 0;
    if (stateReceive == Receive) {
        BootState::returnMemBuffer(memBuff);
        memBuff = nullptr;
    }
    dropReceivedMessage();
    stateReceive = Idle_re;

    // A failed allocation counts as no room.
    receivedFramesList = new char[s.numberOfFrames];
    memBuff = receivedFramesList ? BootState::getMemBufferStart(static_cast<unsigned>(s.msgSize)) : nullptr;
    msg = memBuff ? new VexMulticastMessage(memBuff, s.msgSize, msgNo, s.frameSize) : nullptr;
    if (!msg) {
        BootState::returnMemBuffer(memBuff);
        memBuff = nullptr;
        dropReceivedMessage();
        tmpmsgSz = s.msgSize;
        tmpframeSize = s.frameSize;
        Koral_driverPrintf("A SUS frame will be sent\n");
        suspendFlag = 1;
        return sendOther(::SUS, -1);
    }
    memset(receivedFramesList, 0, s.numberOfFrames);
    receivedFrames = 0;
    totalNoOfFrames = s.numberOfFrames;
    actualMessageNo = msgNo;
    suspendFlag = 0;
    stateReceive = Receive;
    return sendOther(::RDY, actualMessageNo);
}

int Engine::handleDFR(VexMulticastFrame* frame) {
    int frNo = frame->getFrameNumber();
    if (frame->getMessageNumber() != actualMessageNo || suspendFlag || !msg || !receivedFramesList)
        return 0;
    if (frNo < 0 || frNo >= totalNoOfFrames || receivedFramesList[frNo] || !frame->getData())
        return 0;
    // Only a frame of its slot's length fills the slot.
    int split = msg->getFrameSize() - VexMulticastFrame::headerSize;
    int64_t offset = int64_t(frNo) * split;
    int64_t slot = msg->getDataSize() - offset < split ? msg->getDataSize() - offset : split;
    if (frame->getDataSize() != slot)
        return 0;
    receivedFramesList[frNo] = 1;
    ++receivedFrames;
    msg->addFrame(*frame);
    return 0;
}

int Engine::handleETR1(VexMulticastFrame* frame) {
    if (frame->getMessageNumber() != actualMessageNo)
        return 0;
    int missing = totalNoOfFrames - receivedFrames;
    if (missing > 0) {
        // One NAK with the lowest missing numbers, as many as fit in a frame.
        int fit = (sizeOfFrame - VexMulticastFrame::headerSize) / 4;
        int count = missing < fit ? missing : fit;
        if (count <= 0 || !receivedFramesList)
            return 0;
        int* numbers = new int[count];
        if (!numbers)
            return 0;
        int n = 0;
        for (int i = 0; i < totalNoOfFrames && n < count; ++i)
            if (!receivedFramesList[i])
                numbers[n++] = i;
        sendFrame(new VexMulticastFrame(numbers, n, actualMessageNo, ownPS));
        delete[] numbers;
        return 0;
    }
    stateReceive = Idle_re;
    completedMessageNo = actualMessageNo;
    messageCompleted = 1;
    BootState::handleEvent(BootState::MessageReceived, memBuff);
    sendOther(::ACK, actualMessageNo);
    dropReceivedMessage();
    memBuff = nullptr;
    return 0;
}

// An ETR after completion: only the message completed here is acknowledged
// again, never one this board was left out of or suspended from.
int Engine::handleETR2(VexMulticastFrame* frame) {
    if (!messageCompleted || frame->getMessageNumber() != completedMessageNo)
        return 0;
    return sendOther(::ACK, completedMessageNo);
}

int Engine::handleBufferEmpty(VexMulticastFrame*) {
    suspendFlag = 0;
    return 0;
}

int Engine::handleDISCN(VexMulticastFrame*) {
    stateReceive = NotConnected_re;
    return 0;
}

void Engine::dropReceivedMessage() {
    delete[] receivedFramesList;
    receivedFramesList = nullptr;
    delete msg;
    msg = nullptr;
    receivedFrames = 0;
}
