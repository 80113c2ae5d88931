// Media management of an 8255x port: the MII PHY behind the MDI control
// register, its reset and auto-negotiation, the 1 s supervision that opens
// and closes transmission, and the "Transceiver or Cable fault" alarm.
#pragma once
#include <stdint.h>
#include "prom/driverapi/KoralDriver.h"
#include "prom/ether/EthDriverStatus.h"

class eeproDevice;

namespace EeproMedia {
constexpr uint32_t modeNoLink = 0, modeBringingUp = 1, mode100TxFD = 0x20, mode100Tx = 0x80, mode10TFD = 0x100,
                   mode10T = 0x200;
constexpr unsigned superviseMs = 1000;
constexpr int alarmAfterTimeouts = 4;
constexpr unsigned mdiPolls = 64;
constexpr unsigned phyResetPolls = 1000;
constexpr int phyAddresses = 32;
}  // namespace EeproMedia

class eeproMediaManager {
public:
    eeproMediaManager(unsigned phyAddr, eeproDevice* dev);
    virtual ~eeproMediaManager() = default;
    // A new IntelPhy_MM from the driver's pool (the flags are not used).
    static eeproMediaManager* create(unsigned phyFlags, unsigned phyAddr, eeproDevice* dev);

    virtual int start() = 0;
    virtual void linkUp() = 0;
    virtual void linkDown() = 0;
    virtual void timeout() = 0;
    virtual void scheduled_linkDown() = 0;
    virtual void irqEvent(uint32_t) = 0;
    virtual void checkLink() = 0;
    virtual void excessiveColls() = 0;
    virtual void excessiveRxCrc() = 0;
    virtual void restart() = 0;
    virtual int getMII_info(MII_Data*) { return -1; }

    uint16_t mdio_read(unsigned reg);
    void mdio_write(unsigned reg, uint16_t value);
    void issueAlarm();
    void ceaseAnyAlarm();
    static int timeHnd(void* self);
    static void scheduled_timeOut(void* self);
    static void lnkDwnHdn(void* self);

    bool hasPhy() const { return phy_id >= 0; }
    int phyAddress() const { return phy_id; }
    uint32_t mode() const { return currentMode; }

    eeproDevice* myDev;
    uint32_t ioaddr;
    int phy_id;          // -1: no PHY answered
    int connTimeout = 0; // the periodic supervision timeout
    uint32_t eventBits = 0;
    uint32_t currentMode = EeproMedia::modeNoLink;
    int lockFd = 0;
    int lnkDwnSent = 0;
    int timeOutSent = 0;
    int alarmPending = 0;
    int alarmIssued = 0;
    int firstStart = 0;
    KoralDriver* alarmDrv = nullptr;

private:
    uint32_t mdiTransfer(uint32_t command);
    bool answers();
};

class IntelPhy_MM : public eeproMediaManager {
public:
    IntelPhy_MM(unsigned phyAddr, eeproDevice* dev) : eeproMediaManager(phyAddr, dev) {}
    int start() override;
    void linkUp() override;
    void linkDown() override;
    void timeout() override;
    void scheduled_linkDown() override;
    void irqEvent(uint32_t) override {}
    void checkLink() override {}
    void excessiveColls() override {}
    void excessiveRxCrc() override {}
    void restart() override;
    int getMII_info(MII_Data* data) override;
};
