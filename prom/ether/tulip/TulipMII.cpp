// MII PHY supervision: reset and auto-negotiation, the 1 s link poll, the
// negotiated mode and the link reports to the media manager.
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/tulip/TulipDevice.h"
#include "prom/ether/tulip/TulipMedia.h"
#include "prom/ether/tulip/TulipRegisters.h"
#include "prom/kernel/PortIo.h"

using namespace Tulip;
using namespace TulipMedia;

namespace {
// PHY registers and bits (IEEE 802.3 clause 22).
constexpr unsigned regControl = 0, regStatus = 1, regAdvertise = 4, regPartner = 5, regExpansion = 6;
constexpr uint16_t controlReset = 0x8000, controlRestartNway = 0x1200;
constexpr uint16_t controlSpeed100 = 0x2000, controlFullDuplex = 0x100;
constexpr uint16_t statusLink = 0x4, statusNwayComplete = 0x20;
constexpr uint16_t advertiseAll = 0x01E1, selector8023 = 1;
constexpr uint16_t partner100TxFD = 0x100, partner100Tx = 0x80, partner10TFD = 0x40, partner10T = 0x20;
constexpr uint16_t partnerNwayAble = 1;
constexpr uint8_t firstSixRegisters = 0x3F;
constexpr int resetSettleDelays = 4;

// MIIModeUnknown counts as up, so a link of unknown speed is still watched for loss;
// MIIlinkRestoring does not.
bool linkIsUp(uint32_t state) {
    return state == MII10BaseT || state == MII10BaseTFD || state == MII100BaseTx || state == MII100BaseTxFD ||
           state == MIIModeUnknown;
}
}  // namespace

bool TulipMII::attachPhy() {
    if (findPhy() < 0)
        return false;
    hasMii = true;
    if (myMediaManager)
        myMediaManager->addTransceiver(miiPhy, this);
    return true;
}

void TulipMII::stopPoll() {
    if (!pTimer)
        return;
    Koral_driverStopPeriodicTimeout(pTimer);
    Koral_driverDetachPeriodicTimeout(pTimer);
    pTimer = 0;
}

// Returns 0 once negotiation is started, not when a link exists: timeout() finds that later. On -1
// no poll is running.
int TulipMII::startMII(uint16_t advCap) {
    stopPoll();  // a start while supervising (a device restart): the old poll goes first
    mdio_read(regStatus);
    currentMode = MIIlinkDown;
    nWayAdv = advCap ? uint16_t(advCap | selector8023) : advertiseAll;
    mdio_write(regControl, controlReset);
    ioDelay();
    unsigned polls = 0;
    // The PHY clears the reset bit itself; the poll count keeps a dead PHY from hanging the start.
    while ((mdio_read(regControl) & controlReset) && ++polls < phyResetPolls)
        ioDelay();
    if (mdio_read(regControl) & controlReset) {
        dev->waitExpired("PHY reset");
        return -1;
    }
    for (int i = 0; i < resetSettleDelays; ++i)
        ioDelay();
    mdio_write(regControl, 0);
    // The abilities must be in place before the restart, because negotiation sends what this
    // register holds.
    mdio_write(regAdvertise, nWayAdv);
    mdio_write(regControl, controlRestartNway);
    timeoutSent = 0;
    pTimer = Koral_driverAttachPeriodicTimeout(timeHnd, this, miiPeriodMs);
    Koral_driverStartPeriodicTimeout(pTimer, miiPeriodMs);
    return 0;
}

// The tick only queues a signal, leaving the slow management reads to scheduled_timeOut();
// timeoutSent allows one outstanding signal.
int TulipMII::timeHnd(void* self) {
    auto* mii = static_cast<TulipMII*>(self);
    if (!mii->timeoutSent) {
        mii->timeoutSent = 1;
        Koral_driverSendSignal(scheduled_timeOut, mii);
    }
    return 1;
}

void TulipMII::scheduled_timeOut(void* self) {
    auto* mii = static_cast<TulipMII*>(self);
    mii->timeout();
    // Cleared after the work, so ticks during a long timeout() are dropped instead of piling up.
    mii->timeoutSent = 0;
}

void TulipMII::timeout() {
    uint16_t status = mdio_read(regStatus);
    if (currentMode == MIIlinkDown) {
        if (status & statusLink) {
            currentMode = MIIlinkRestoring;
            linkGood();
        }
    } else if (linkIsUp(currentMode) && !(status & statusLink)) {
        // The link bit latches low until read: the first read may show a past drop, the second
        // shows the present state, so a brief flap does not stop the link.
        if (!(mdio_read(regStatus) & statusLink))
            stopMII();
    }
}

void TulipMII::linkGood() {
    uint16_t first = mdio_read(regStatus);
    uint16_t status = mdio_read(regStatus);
    // All ones means that no PHY drives the line. Falling back to MIIlinkDown lets the next poll
    // try again, for example while negotiation is still incomplete.
    if (first == 0xFFFF || !(status & statusNwayComplete) || !(status & statusLink)) {
        currentMode = MIIlinkDown;
        return;
    }
    bool negotiated = mdio_read(regExpansion) & partnerNwayAble;
    uint16_t partner = mdio_read(regPartner);
    int speed = speedGruuk_e;
    bool fullDuplex = false;
    uint32_t state = MIIModeUnknown;
    if (partner == 0xFFFF || partner == 0) {
    } else if (partner & partner100TxFD) {
        // Best ability first: a partner word of 0x01E1 gives 100 full duplex, 0x00A1 gives 100
        // half. With no match the speed stays speedGruuk_e.
        state = MII100BaseTxFD, speed = speed100_e, fullDuplex = true;
    } else if (partner & partner100Tx) {
        state = MII100BaseTx, speed = speed100_e;
    } else if (partner & partner10TFD) {
        state = MII10BaseTFD, speed = speed10_e, fullDuplex = true;
    } else if (partner & partner10T) {
        state = MII10BaseT, speed = speed10_e;
    }
    currentMode = state;
    linkUp(speed, fullDuplex, negotiated);
}

void TulipMII::stopMII() {
    // With the link already down the poll is left running and goes on looking for a link.
    if (currentMode == MIIlinkDown) {
        Koral_driverPrintf("MII: got a stop command for an inactive link\n");
        return;
    }
    // Keeps the timer from firing between the stop and the clearing of its handle.
    unsigned level = Koral_driverDisableInterrupts();
    stopPoll();
    Koral_driverEnableInterrupts(level);
    currentMode = MIIlinkDown;
    linkDown();
}

void TulipMII::linkDown() {
    if (myMediaManager)
        myMediaManager->linkDown();
}

void TulipMII::forceMode(int speed, bool fullDuplex) {
    if (currentMode == MIIlinkDown)
        return;
    // Without the negotiation enable bit the PHY takes the speed and duplex given here: 100 full
    // duplex writes 0x2100, 10 half writes 0.
    mdio_write(regControl, uint16_t((speed == speed100_e ? controlSpeed100 : 0) | (fullDuplex ? controlFullDuplex : 0)));
}

int TulipMII::getMII_info(MII_Data* data) {
    data->validMap[0] = firstSixRegisters;
    for (unsigned r = 0; r < 6; ++r)
        data->reg[r] = mdio_read(r);
    return 0;
}

void TulipMII::runNegotiated(const SpeedModes& modes, int speed, bool fullDuplex) {
    uint32_t csr6 = modes.csr6Other;
    if (speed == speed10_e) {
        csr6 = modes.csr6[fullDuplex ? 0 : 1];
        mode = fullDuplex ? mode10TFD : mode10T;
    } else if (speed == speed100_e) {
        csr6 = modes.csr6[fullDuplex ? 2 : 3];
        mode = fullDuplex ? mode100TxFD : mode100Tx;
    }
    dev->setCsr(CSR5, modes.csr5);  // nothing stale raises the line once it is enabled
    dev->setCsr(CSR7, modes.csr7);
    // Acknowledges again what was latched between the first write and the enable.
    dev->setCsr(CSR5, modes.csr5);
    dev->setCsr(CSR6, csr6);
    if (myMediaManager)
        myMediaManager->linkUp();
}
