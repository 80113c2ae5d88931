// The transmit machine: the board's own messages, announced by a STR, one
// frame per completed send, closed by an ETR and repaired after a NAK.
#include <string.h>
#include "mcboot/engine/MultiCastBootState.h"
#include "mcboot/engine/MultiCastProtocolState.h"

using Engine = MultiCastProtocolState;
using BootState = MultiCastBootState;

int Engine::sendMessageNo;
int Engine::sendDataFrameNo;
int Engine::maxFrameNo;
char* Engine::tmpSendBuffer;
VexMulticastMessage* Engine::sendMsg;
VexMulticastNumberSet* Engine::missingFrames;
int Engine::missingFrameMode;
int Engine::missingFrameListSize;
int Engine::firstTime;
int Engine::nakReceivedFlag;
int Engine::endFlag;

// clang-format off
const Engine::TransmitHandler Engine::transmitStateMatrix[NoOfTransmitStates][NoOfTransmitEvents] = {
    // Connect_tr, send, RDY, NAK, ACK, continueToSend, kick
    /* NotConnected_tr */ {handleTransmitConnect, nullptr, nullptr, nullptr, nullptr, handleContinueToSend2, nullptr},
    /* Idle_tr */ {nullptr, handleSend, nullptr, nullptr, nullptr, nullptr, handleSend},
    /* WaitForReady */ {nullptr, nullptr, handleRDY, nullptr, nullptr, nullptr, nullptr},
    /* Transmit */ {nullptr, nullptr, nullptr, handleNAK1, nullptr, handleContinueToSend, nullptr},
    /* WaitForAcknowledge */ {nullptr, nullptr, nullptr, handleNAK2, handleACK, nullptr, nullptr},
};
// clang-format on

int Engine::sendSTR() {
    maxFrameNo = sendMsg->getNumberOfFrames();
    return sendFrame(new VexMulticastFrame(nullptr, 0, Exclude, sendMessageNo, sendMsg->getDataSize(), sizeOfFrame,
                                           maxFrameNo, ownPS));
}

// An ETR that left brings a write event, which must not send a frame.
int Engine::sendETR() {
    int result = sendOther(::ETR, sendMessageNo);
    if (result >= 0)
        endFlag = 1;
    return result;
}

int Engine::sendDataFrame(int frameNo) { return sendFrame(sendMsg->getFrame(frameNo, ownPS)); }

int Engine::handleTransmitConnect(void*) {
    stateTransmit = Idle_tr;
    return 0;
}

// A put, or a kick after a frame-size change with a message pending. A
// message that cannot be had whole (its copy, its message, its number set)
// is refused with -1 and nothing is sent.
int Engine::handleSend(void* data) {
    auto* put = static_cast<MultiCastBootProtocolDriver::Args*>(data);
    if (!tmpSendBuffer) {
        if (!put || !put->putData.buffer || put->putData.noOfBytes < 1)
            return -1;
        int size = put->putData.noOfBytes;
        tmpSendBuffer = new char[size];
        if (tmpSendBuffer)
            sendMsg = new VexMulticastMessage(tmpSendBuffer, size, sendMessageNo + 1, sizeOfFrame);
        if (!sendMsg || sendMsg->getNumberOfFrames() < 1) {
            dropSentMessage();
            return -1;
        }
        memcpy(tmpSendBuffer, put->putData.buffer, size);
        ++sendMessageNo;
    } else {
        sendMsg->setFrameSize(sizeOfFrame);
    }
    delete missingFrames;
    missingFrames = new VexMulticastNumberSet(sendMsg->getNumberOfFrames());
    if (!missingFrames || !missingFrames->getArray()) {
        dropSentMessage();
        return -1;
    }
    sendDataFrameNo = 0;
    missingFrameMode = firstTime = nakReceivedFlag = endFlag = 0;
    maxFrameNo = sendMsg->getNumberOfFrames();
    stateTransmit = WaitForReady;
    startTimer(RdyTimeout);
    sendSTR();
    return 0;
}

int Engine::handleRDY(void*) {
    stopTimer(RdyTimeout);
    stateTransmit = Transmit;
    return sendDataFrame(sendDataFrameNo++);
}

int Engine::handleContinueToSend(void*) {
    if (endFlag) {
        endFlag = 0;
        return 0;
    }
    if (missingFrameMode) {
        if (!firstTime) {
            missingFrameListSize = missingFrames->getSize();
            firstTime = 1;
        }
        int frameNo = missingFrames->get();
        if (missingFrameListSize == 0 || frameNo < 0) {
            stateTransmit = WaitForAcknowledge;
            missingFrameMode = 0;
            firstTime = 0;
            startTimer(AckTimeout);
            return sendETR();
        }
        --missingFrameListSize;
        sendDataFrame(frameNo);
        return 0;
    }
    if (sendDataFrameNo >= maxFrameNo) {
        ++sendDataFrameNo;
        stateTransmit = WaitForAcknowledge;
        startTimer(AckTimeout);
        return sendETR();
    }
    sendDataFrame(sendDataFrameNo++);
    return 0;
}

// Numbers of the message only: from maxFrameNo up they are dropped.
void Engine::putNAKNumbers(VexMulticastFrame* frame) {
    int* list = nullptr;
    if (!missingFrames || !frame || !frame->getNAKList(list))
        return;
    int count = frame->getDataSize() / 4;
    for (int i = 0; i < count; ++i)
        if (list[i] >= 0 && list[i] < maxFrameNo)
            missingFrames->put(list[i]);
}

int Engine::handleNAK1(void* data) {
    nakReceivedFlag = 1;
    putNAKNumbers(static_cast<VexMulticastFrame*>(data));
    return 0;
}

// The repair of the numbers collected so far starts at once.
void Engine::startRepair() {
    nakReceivedFlag = 0;
    missingFrameMode = 1;
    stateTransmit = Transmit;
    handleEvent(continueToSend, nullptr);
}

int Engine::handleNAK2(void* data) {
    stopTimer(AckTimeout);
    putNAKNumbers(static_cast<VexMulticastFrame*>(data));
    startRepair();
    return 0;
}

int Engine::handleACK(void*) {
    stopTimer(AckTimeout);
    if (nakReceivedFlag) {
        startRepair();
        return 0;
    }
    dropSentMessage();
    stateTransmit = Idle_tr;
    BootState::handleEvent(BootState::MessageTransmited, nullptr);
    return 0;
}

int Engine::handleContinueToSend2(void*) {
    if (disconnectflag)
        completeDisconnect();
    return 0;
}

void Engine::dropSentMessage() {
    delete[] tmpSendBuffer;
    tmpSendBuffer = nullptr;
    delete sendMsg;
    sendMsg = nullptr;
    delete missingFrames;
    missingFrames = nullptr;
}
