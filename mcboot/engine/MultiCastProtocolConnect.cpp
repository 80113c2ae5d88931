// The connect machine, the supervision frames and the timers of the engine.
#include "mcboot/engine/MultiCastBootState.h"
#include "mcboot/engine/MultiCastProtocolState.h"
#include "prom/driverapi/KoralDriverApi.h"

using Engine = MultiCastProtocolState;
using BootState = MultiCastBootState;
using Driver = MultiCastBootProtocolDriver;

// Carries the board from a waiting connect through an answered ICONN or CONN to the PING that
// completes it, and back down through a DISCN. The connect events set and test shared flags,
// answerConnect identifies the board and starts both data machines, and the supervision handler
// reports ConnectDone. Timers work in two stages: an interrupt handler clears the set flag and
// posts a signal, and the signal does the work. Every start or stop advances a counter that is
// compared with the timer's argument, so a signal left over from an earlier start has no effect.
int Engine::connectflag;
int Engine::initConnectDone;
int Engine::connecDoneFlag;
int Engine::realConnectDone;
int Engine::connFlag;
int Engine::disconnectflag;
int Engine::disconnectedDone;
int Engine::rdyTimeoutId;
int Engine::rdyTimeoutSet;
int Engine::ackTimeoutId;
int Engine::ackTimeoutSet;
int Engine::connTimeoutId;
int Engine::connTimeoutSet;
unsigned Engine::timerCount[NoOfTimeouts];
int Engine::discnTimeoutId;
int Engine::discnTimeoutSet;
unsigned Engine::discnCount;

namespace {
// A timer's argument: its type in the low two bits, its count above them.
constexpr uintptr_t typeBits = 2;
constexpr uintptr_t typeMask = (1u << typeBits) - 1;
// AckTimeout (1) with count 5 packs to 5 * 4 + 1 = 21; typeOf gives 21 & 3 = 1 and countOf gives
// 21 >> 2 = 5.
void* timerArgument(int type, unsigned count) { return reinterpret_cast<void*>((uintptr_t(count) << typeBits) | type); }
int typeOf(void* id) { return static_cast<int>(reinterpret_cast<uintptr_t>(id) & typeMask); }
unsigned countOf(void* id) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(id) >> typeBits); }
// With a 32-bit uintptr_t the packing shift loses the count's top two bits, so the current count
// is cut to 30 bits before the comparison.
bool isLatest(void* id, unsigned count) { return countOf(id) == (count & (~0u >> typeBits)); }

int* idSlot(Engine::TimeoutType type) {
    return type == Engine::RdyTimeout ? &Engine::rdyTimeoutId
         : type == Engine::AckTimeout ? &Engine::ackTimeoutId
                                      : &Engine::connTimeoutId;
}
int* setFlag(Engine::TimeoutType type) {
    return type == Engine::RdyTimeout ? &Engine::rdyTimeoutSet
         : type == Engine::AckTimeout ? &Engine::ackTimeoutSet
                                      : &Engine::connTimeoutSet;
}

// The decimal text of `value`.
void decimal(int value, char (&text)[12]) {
    char digits[12];
    int n = 0;
    // Negating as unsigned avoids signed overflow: -2147483648 gives 2147483648, and its 11
    // characters plus the closing zero exactly fill the 12 bytes.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // The body runs at least once so that 0 yields "0". Digits come out lowest first and are
    // reversed below.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    int at = 0;
    if (value < 0)
        text[at++] = '-';
    while (n)
        text[at++] = digits[--n];
    text[at] = 0;
}
}  // namespace

unsigned Engine::timerDuration() {
    // The sum is made in 64 bits so that a large ownPS cannot overflow. An unknown id of -1 gives
    // 4900 ms, id 7 gives 5700 ms; results outside 1 to 0x7FFFFFFF are clamped.
    int64_t ms = int64_t(ownPS) * 100 + 5000;
    return ms < 1 ? 1u : ms > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<unsigned>(ms);
}

void Engine::startTimer(TimeoutType type) {
    // Interrupts stay off from the detach to the set flag, so the timer cannot expire while its
    // id, count and flag disagree.
    unsigned level = Koral_driverDisableInterrupts();
    if (*setFlag(type))
        Koral_driverDetachTimeout(*idSlot(type));
    unsigned count = ++timerCount[type];
    *idSlot(type) = Koral_driverAttachTimeout(timeoutHnd, timerArgument(type, count), timerDuration());
    *setFlag(type) = 1;
    Koral_driverEnableInterrupts(level);
}

void Engine::stopTimer(TimeoutType type) {
    unsigned level = Koral_driverDisableInterrupts();
    if (*setFlag(type)) {
        Koral_driverDetachTimeout(*idSlot(type));
        *setFlag(type) = 0;
    }
    // Advanced even when the flag is clear: the timer may have expired already with its signal
    // still waiting, and the new count makes timeoutHandler drop it.
    ++timerCount[type];
    Koral_driverEnableInterrupts(level);
}

void Engine::timeoutHnd(void* id) {
    int type = typeOf(id);
    if (type >= NoOfTimeouts) {
        Koral_driverPrintf("Serious error. Timeout expired with unknown id\n");
    } else if (isLatest(id, timerCount[type])) {
        *setFlag(static_cast<TimeoutType>(type)) = 0;
    }
    // Stale and unknown ids are posted too. timeoutHandler checks again, because a start or stop
    // can come between this interrupt and the signal.
    Koral_driverSendSignal(timeoutHandler, id);
}

// A timer's work: only the latest start of the timer acts, and a re-send only
// while the transmit machine still waits for the answer.
void Engine::timeoutHandler(void* id) {
    int type = typeOf(id);
    if (type >= NoOfTimeouts) {
        Koral_driverPrintf("Serious error. Timeout expired with unknown id\n");
        return;
    }
    if (!isLatest(id, timerCount[type]))
        return;
    switch (type) {
    case RdyTimeout:
        // sendSTR dereferences sendMsg, so a missing message ends the repetition here.
        if (stateTransmit != WaitForReady || !sendMsg)
            return;
        // The timer is rearmed before the send, so the STR is repeated even if this one fails,
        // until a RDY or a disconnect stops it.
        startTimer(RdyTimeout);
        sendSTR();
        return;
    case AckTimeout:
        if (stateTransmit != WaitForAcknowledge)
            return;
        startTimer(AckTimeout);
        sendETR();
        return;
    default:
        // From here on answerConnect ignores an ICONN or CONN until the next Connect event.
        connectflag = 0;
        BootState::handleEvent(BootState::ConnectTimeout, nullptr);
        return;
    }
}

void Engine::startDiscnRepeater() {
    unsigned level = Koral_driverDisableInterrupts();
    if (discnTimeoutSet)
        Koral_driverDetachTimeout(discnTimeoutId);
    // One timer uses this handler, so the count travels without type bits and is compared at full
    // width.
    unsigned count = ++discnCount;
    discnTimeoutId = Koral_driverAttachTimeout(discnHandler, reinterpret_cast<void*>(uintptr_t(count)), discnRepeatMs);
    discnTimeoutSet = 1;
    Koral_driverEnableInterrupts(level);
}

void Engine::stopDiscnRepeater() {
    unsigned level = Koral_driverDisableInterrupts();
    if (discnTimeoutSet) {
        Koral_driverDetachTimeout(discnTimeoutId);
        discnTimeoutSet = 0;
    }
    ++discnCount;
    Koral_driverEnableInterrupts(level);
}

// The transport is not re-entrant: the DISCN is sent from a signal.
void Engine::discnHandler(void* count) {
    if (reinterpret_cast<uintptr_t>(count) == discnCount)
        discnTimeoutSet = 0;
    Koral_driverSendSignal(discnSignal, count);
}

void Engine::discnSignal(void* count) {
    // A CONN clears disconnectedDone and advances the count; either one ends the chain of repeats.
    if (reinterpret_cast<uintptr_t>(count) != discnCount || !disconnectedDone)
        return;
    sendOther(::DISCN, -1);  // refused until a frame came in: tried again
    startDiscnRepeater();
}

int Engine::getProcessorId(int& id) {
    // The id is written even when it is still -1; the return value tells the caller whether it is
    // usable.
    id = ownPS;
    return ownPS == -1 ? -1 : 0;
}

// The first address of the frame's node records that the active transport
// knows as its own names this board: its record's id becomes ownPS.
int Engine::match(VexMulticastFrame* frame) {
    VexMulticastNodeId* list = nullptr;
    int count = 0;
    if (!frame->getCONNInfo(list, count)) {
        Koral_driverPrintf("serious error in getCONNInfo\n");
        return -1;
    }
    for (int r = 0; r < count; ++r) {
        for (int a = 0; a < VexMulticastNodeId::addresses; ++a) {
            // A length outside the address field would make the transport compare beyond it, so
            // that entry is skipped and the search goes on.
            int length = list[r].hwIdlens[a];
            if (length < 0 || length > VexMulticastNodeId::addressSize)
                continue;
            MultiCastBootDriver::ControlArgs control{};
            control.compareNetworkAddressData.length = static_cast<unsigned>(length);
            control.compareNetworkAddressData.address = list[r].hwId[a];
            if (!Driver::registered(activeDriver) ||
                Driver::transportControl(activeDriver, MultiCastBootDriver::compareNetworkAddress, &control) == 0)
                continue;
            // The first hit wins and is also stored as decimal text under processorIdKey. Without
            // a hit ownPS keeps its earlier value.
            ownPS = list[r].id;
            char text[12];
            decimal(ownPS, text);
            Koral_driverPromDb_putStr(processorIdKey, text);
            return 1;
        }
    }
    return 0;
}

// ICONN or CONN with a connect waiting: when the frame names this board, CONND
// and both data machines idle. Only an ICONN fixes the transport's interface.
int Engine::answerConnect(VexMulticastFrame* frame, bool initial) {
    // The flag is not cleared by answering, so a repeated CONN gets another CONND until handleSTR1
    // or a timeout clears it.
    if (connectflag != 1)
        return 0;
    int named = match(frame);
    if (named <= 0)
        return named;
    // sendOther puts ownPS into the frame, so match has to come first.
    sendOther(::CONND, -1);
    if (initial) {
        initConnectDone = 1;
        MultiCastBootDriver::ControlArgs control{};
        control.activeInterfaceData.interface = activeInterface;
        Driver::transportControl(activeDriver, MultiCastBootDriver::activeInterface, &control);
    }
    // The connection is answered but not yet reported: the next PING consumes this flag and raises
    // ConnectDone.
    connecDoneFlag = 1;
    connFlag = 1;
    stateConn = Connected_conn;
    // From now on hndEvent drops events from other transports or interfaces.
    connectedDriver = activeDriver;
    connectedInterface = activeInterface;
    // Both machines leave NotConnected here. If they are already further on, the table cell is
    // empty and a repeated connect does not disturb a running transfer.
    handleEvent(Connect_re, nullptr);
    handleEvent(Connect_tr, nullptr);
    return 0;
}

int Engine::handleEvent(ConnectEvent event, void* data) {
    auto* frame = static_cast<VexMulticastFrame*>(data);
    switch (event) {
    case Connect:
        connectflag = 1;
        // After an earlier disconnect the DISCN goes out at once and is then repeated every
        // discnRepeatMs until a CONN arrives.
        if (disconnectedDone) {
            sendOther(::DISCN, -1);
            startDiscnRepeater();
        }
        return 0;
    case ICONN:
        // An ICONN after a fully completed connection asks the running program for a reload, where
        // it offers one, and no CONND is sent.
        if (initConnectDone && realConnectDone) {
            PromInterface* area = Koral_getPromInterface();
            if (area && area->execution && area->execution->systemReload)
                area->execution->systemReload(1);
            return 0;
        }
        return answerConnect(frame, true);
    case CONN:
        // A CONN counts only once an ICONN has been answered, since that set the transport's
        // interface.
        if (!initConnectDone)
            return 0;
        // Any accepted CONN ends the DISCN repetition, even if it turns out not to name this
        // board.
        disconnectedDone = 0;
        stopDiscnRepeater();
        return answerConnect(frame, false);
    case CONND:
        return 0;
    case disconnect:
        // The transmit state must be NotConnected_tr before the DISCN is sent: in that state its
        // write event reaches handleContinueToSend2, which finishes the disconnect.
        stateReceive = NotConnected_re;
        stateTransmit = NotConnected_tr;
        stopTimer(RdyTimeout);
        stopTimer(AckTimeout);
        dropReceivedMessage();
        memBuff = nullptr;
        dropSentMessage();
        connectedDriver = connectedInterface = -1;
        // Set before the send, because the write event completes the disconnect only when it finds
        // this flag.
        disconnectflag = 1;
        connFlag = 0;
        // A DISCN that cannot be sent brings no write event: disconnect now.
        if (sendOther(::DISCN, -1) < 0)
            completeDisconnect();
        return 0;
    default:
        return 0;
    }
}

int Engine::handleEvent(SupervisionEvent event) {
    switch (event) {
    case Ping_re:
        // Only the first PING after an answered connect reports it; clearing the flag keeps later
        // ones from raising ConnectDone again.
        if (connecDoneFlag) {
            realConnectDone = 1;
            connecDoneFlag = 0;
            BootState::handleEvent(BootState::ConnectDone, nullptr);
        }
        // A disconnect clears connFlag, after which a PING gets no ALIVE.
        if (connFlag)
            sendOther(::ALIVE, -1);
        return 0;
    case Alive_re:
        return 0;
    default:
        // the unit's own text, kept as stored logs and peers match it
        Koral_driverPrintf("Incomming event has no counterpart in MultiCastProtocolState supervision state machine. "
                           "Incomming event code: %d\n",
                           event);
        return -1;
    }
}

// Releasing the connected pair lets hndEvent accept every registered transport again.
void Engine::abandonConnect() {
    connectflag = 0;
    connectedDriver = connectedInterface = -1;
    stopDiscnRepeater();
}

// Clearing disconnectflag keeps a later write event from repeating this; disconnectedDone makes
// the next Connect announce a DISCN.
void Engine::completeDisconnect() {
    Driver::disconnectAll(1);
    disconnectflag = 0;
    disconnectedDone = 1;
}

void Engine::restoreLoadValues() {
    // Timers are stopped first, while their ids and set flags are still valid. The counts are
    // advanced and not reset, so signals already posted stay stale.
    stopTimer(RdyTimeout);
    stopTimer(AckTimeout);
    stopTimer(ConnTimeout);
    stopDiscnRepeater();
    dropReceivedMessage();
    dropSentMessage();
    stateReceive = NotConnected_re;
    stateTransmit = NotConnected_tr;
    stateConn = NotConnected_conn;
    ownPS = -1;
    activeDriver = activeInterface = sizeOfFrame = 0;
    connectedDriver = connectedInterface = -1;
    actualMessageNo = totalNoOfFrames = 0;
    memBuff = nullptr;
    suspendFlag = tmpmsgSz = tmpframeSize = completedMessageNo = messageCompleted = 0;
    sendMessageNo = sendDataFrameNo = maxFrameNo = 0;
    missingFrameMode = missingFrameListSize = firstTime = nakReceivedFlag = endFlag = 0;
    connectflag = initConnectDone = connecDoneFlag = realConnectDone = connFlag = 0;
    disconnectflag = disconnectedDone = 0;
    rdyTimeoutId = ackTimeoutId = connTimeoutId = discnTimeoutId = 0;
}
