/*
 * Runs BOOTP as a chain of signals. start() opens the ports and signals execute(), which signals
 * itself again until sufficientReplies() is true; then the replies are stored, the stack is
 * configured and finalize() takes the run apart. The timeout handler only raises a static counter,
 * and execute() sends when that counter differs from its own copy. A `bp_interfaces` entry already
 * in PromDb skips the run and goes straight to configuring the stack.
 */
#include "prom/boot/BpiControl.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromVariant.h"

const char* const BpiControl::driverNames[bpMaxPorts] = {"eth0", "eth1", "eth2", "eth3",
                                                          "eth4", "eth5", "eth6", "eth7"};
// Ten waits of 3 s and ten of 6 s cover the first 90 s; after them lateResendMs applies.
const unsigned BpiControl::resendTimeouts[resendSteps] = {3000, 3000, 3000, 3000, 3000, 3000, 3000,
                                                          3000, 3000, 3000, 6000, 6000, 6000, 6000,
                                                          6000, 6000, 6000, 6000, 6000, 6000};
volatile unsigned BpiControl::globalResendCountM;
BpiControl* BpiControl::running;

namespace {
// No port to ask on: the board starts again.
void rebootWithoutPorts() {
    Koral_driverPrintf("BOOTP: No Ethernet Interfaces!!!!, rebooting!!!\n");
    PromInterface* area = Koral_getPromInterface();
    if (area && area->execution && area->execution->systemReload)
        area->execution->systemReload(1);
    // Reached when the PROM interface offers no reload call or that call returned.
    Koral_driverReloadRequest("BOOTP: no Ethernet interface\n");
}
}  // namespace

void configIP(void*) { BpiControl::start(); }

void BpiControl::start() {
    char* interfaces = nullptr;
    if (Koral_driverPromDb_getStr("bp_interfaces", &interfaces) == 0 && interfaces) {
        configureIpStack();
        return;
    }
    globalResendCountM = 1;
    auto* run = new BpiControl;
    // One behind the counter, so the first execute() sends at once instead of waiting for a
    // timeout.
    run->resendSentinelM = globalResendCountM - 1;
    run->dispatcher = new Dispatcher;
    int count = 0;
    for (; count < bpMaxPorts; ++count) {
        auto* port = new Port(driverNames[count], run->dispatcher);
        if (!port->open()) {
            delete port;
            // The first port that does not open ends the search, so the entries of etherDrivers
            // and frames below `activated` are filled without gaps.
            break;
        }
        auto* frame = new BpFrame(port);
        run->etherDrivers[count] = port;
        run->frames[count] = frame;
        if constexpr (!PromVariant::isMinboot)
            run->arpHandlers[count] = new BpArpEther(driverNames[count], frame);
        run->dispatcher->registerFrame(frame, port->address().firstValue);
    }
    run->activated = count;
    BpArpEther::serviceIsActive = !PromVariant::isMinboot;
    run->dispatcher->start();
    if (!count) {
        BpArpEther::serviceIsActive = 0;
        delete run->dispatcher;
        delete run;
        rebootWithoutPorts();
        return;
    }
    running = run;
    Koral_driverSendSignal(executeHandler, run);
}

void BpiControl::execute() {
    if (resendSentinelM != globalResendCountM) {
        resendSentinelM = globalResendCountM;
        sendFrames();
        unsigned ms = resendCountM < unsigned(resendSteps) ? resendTimeouts[resendCountM] : lateResendMs;
        // The handler gets no run pointer, so a timeout that fires after finalize() has deleted
        // the run touches only the static counter.
        Koral_driverAttachTimeout(expireHandler, nullptr, ms);
        ++resendCountM;
    }
    if (sufficientReplies()) {
        storePromData();
        configureIpStack();
        Koral_driverSendSignal(finalizeHandler, this);
        return;
    }
    Koral_driverSendSignal(executeHandler, this);
}

void BpiControl::sendFrames() {
    for (int i = 0; i < activated; ++i) {
        if (frames[i]->stateM == BpFrame::ReplyFromPrimary) {
            // A port with its own reply relays the requests of the ports still without one.
            for (int j = 0; j < activated; ++j)
                if (frames[j]->stateM == BpFrame::NoReply)
                    frames[i]->sendMessage(etherDrivers[j]->address());
        } else {
            // Ports in state NoReply and ReplyFromSecondary alike keep asking for themselves.
            frames[i]->sendMessage(etherDrivers[i]->address());
        }
    }
}

// The first pass that sees a reply only notes the current resend count. Later passes end the wait
// when all ports have replied or 4 resend periods per port have gone by: with 3 ports and a first
// reply noted at count 2, that is at 2 + 4 * 3 = 14. Without a reply it stays false and the
// requests go on.
bool BpiControl::sufficientReplies() {
    if (!firstReplyM.hasValue) {
        for (int i = 0; i < activated; ++i) {
            if (frames[i]->stateM != BpFrame::NoReply) {
                firstReplyM.set(resendSentinelM);
                break;
            }
        }
        return false;
    }
    bool allReplied = true;
    for (int i = 0; i < activated; ++i)
        allReplied = allReplied && frames[i]->stateM != BpFrame::NoReply;
    return allReplied || firstReplyM.value + periodsPerPortAfterFirstReply * unsigned(activated) <= resendSentinelM;
}

void BpiControl::executeHandler(void* info) { static_cast<BpiControl*>(info)->execute(); }

void BpiControl::expireHandler(void*) { globalResendCountM = globalResendCountM + 1; }

void BpiControl::finalizeHandler(void* info) { static_cast<BpiControl*>(info)->finalize(); }

// The order follows the pointers: the dispatcher stops handing out replies first, ARP handlers go
// before the frames they were given, frames before their ports, and the dispatcher last because
// the ports were built with it.
void BpiControl::finalize() {
    dispatcher->stop();
    BpArpEther::serviceIsActive = 0;
    for (int i = 0; i < activated; ++i) {
        delete arpHandlers[i];
        delete frames[i];
        etherDrivers[i]->close();
        delete etherDrivers[i];
    }
    delete dispatcher;
    running = nullptr;
    delete this;
}
