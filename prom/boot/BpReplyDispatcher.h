// Collects the BOOTP replies that the ports' receive handlers accept and
// hands each, from a signal, to the frame whose hardware address it names.
// The run may end while one of its signals is still in the ring: such a
// signal finds the dispatcher no longer live and returns.
#pragma once
#include <string.h>
#include "prom/boot/BpTypes.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/NetMsg.h"

template <typename Frame, int N>
class BpReplyDispatcherT {
public:
    static constexpr unsigned maxWaiting = 100;
    static constexpr int repliesPerSignal = 10;

    ~BpReplyDispatcherT() {
        stop();
        while (NetMsg* msg = messagesM) {
            messagesM = msg->next;
            msg->deallocate(msg);
        }
        messageCountM = 0;
    }

    // Frames are matched in registration order; false when all N places are taken.
    bool registerFrame(Frame* frame, const uint8_t* mac) {
        if (replierCountM >= N)
            return false;
        repliersM[replierCountM++] = {frame, mac};
        return true;
    }

    void start() {
        unsigned level = Koral_driverDisableInterrupts();
        isStartedM = true;
        live = this;
        if (messagesM)
            Koral_driverSendSignal(signalHandler, this);
        Koral_driverEnableInterrupts(level);
    }

    void stop() {
        unsigned level = Koral_driverDisableInterrupts();
        isStartedM = false;
        if (live == this)
            live = nullptr;
        Koral_driverEnableInterrupts(level);
    }

    // A port's receive path. The frame's Ethernet destination is overwritten
    // with the arrival port's address, which tells the frame later whether
    // the reply came to its own port.
    void receive(NetMsg* msg, const uint8_t* arrivalMac) {
        unsigned level = Koral_driverDisableInterrupts();
        if (messageCountM < maxWaiting && Frame::messagePreFilter(msg)) {
            memcpy(msg->data, arrivalMac, 6);
            if (!messagesM && isStartedM)
                Koral_driverSendSignal(signalHandler, this);
            msg->next = messagesM;
            messagesM = msg;
            ++messageCountM;
        } else if (msg) {
            msg->deallocate(msg);
        }
        Koral_driverEnableInterrupts(level);
    }

    unsigned waiting() const { return messageCountM; }

private:
    struct Replier {
        Frame* frame;
        const uint8_t* mac;
    };

    static void signalHandler(void* info) {
        if (info != live)
            return;
        static_cast<BpReplyDispatcherT*>(info)->run();
    }

    void run() {
        for (int taken = 0; taken < repliesPerSignal; ++taken) {
            unsigned level = Koral_driverDisableInterrupts();
            NetMsg* msg = messagesM;
            if (msg) {
                messagesM = msg->next;
                --messageCountM;
            }
            Koral_driverEnableInterrupts(level);
            if (!msg)
                return;
            dispatch(msg);
            msg->deallocate(msg);
        }
        unsigned level = Koral_driverDisableInterrupts();
        if (messagesM)
            Koral_driverSendSignal(signalHandler, this);
        Koral_driverEnableInterrupts(level);
    }

    void dispatch(const NetMsg* msg) {
        BpHardwareAddress client = Frame::clientAddress(msg);
        if (client.secondValue != 6)
            return;
        for (int i = 0; i < replierCountM; ++i) {
            if (memcmp(client.firstValue, repliersM[i].mac, 6) == 0) {
                repliersM[i].frame->message(msg);
                return;
            }
        }
    }

    NetMsg* messagesM = nullptr;  // newest first, linked through `next`
    unsigned messageCountM = 0;
    Replier repliersM[N] = {};
    int replierCountM = 0;
    bool isStartedM = false;

    static inline BpReplyDispatcherT* live = nullptr;
};
