// One port of an Intel 82557/82558/82559 controller on the Ethernet device
// base: the receive frame and buffer descriptors, the transmit command blocks,
// configuration and address setup through the command unit, the interrupt
// work, the transmit threshold and the statistics dump.
#pragma once
#include <stdint.h>
#include "prom/ether/EthDevice.h"
#include "prom/ether/eepro/EeproDescriptors.h"

class eeproMediaManager;

extern EthDeviceKind eeproKind;

class eeproDevice final : public EthDevice {
public:
    static constexpr unsigned rxRingSize = 16;
    static constexpr unsigned cmdAcceptPolls = 101;      // the chip takes a command within these reads
    static constexpr unsigned cmdCompletePolls = 200000; // a command block completes within these (1 us each)
    static constexpr unsigned polledSendPolls = 1000000;

    eeproDevice(uint32_t ioaddr, uint16_t device_id, const uint8_t mac[6], int irq);

    int configure();
    // 0 once the chip has taken the last command; -1 (reported) when it did not.
    int wait_cmdDone();
    void readStatisticsCounters();

    int stopTx();
    int startTx();
    int stopRx();
    int startRx();
    void recoverMe() { startRx(); }

    uint16_t device_id() const { return device_id_d; }
    eeproMediaManager* manager() const { return mediaManager; }
    void setManager(eeproMediaManager* m) { mediaManager = m; }
    uint8_t txThreshold() const { return threshold; }
    const uint32_t* dumpArea() const { return dump; }
    const eepro_rfd* rfd(unsigned i) const { return &rfds[i]; }
    const eepro_rbd* rbd(unsigned i) const { return &rbds[i]; }
    const eepro_tx_desc* txBlock(unsigned i) const { return &txRing[i]; }

    uint16_t scb16(uint16_t reg) const;
    void setScb16(uint16_t reg, uint16_t value) const;
    uint32_t scb32(uint16_t reg) const;
    void setScb32(uint16_t reg, uint32_t value) const;

    static constexpr unsigned interruptLineCount = 16;
    static void irqHandler(void* dev);
    static void dumIrq(void*) {}

protected:
    const char* chipName() const override;
    int chipInit() override;
    int chipStart() override;
    void chipTransmit(unsigned slot, NetMsg* msg) override;
    bool interruptPass() override;
    void interruptStorm() override;
    void reloadAddressFilter() override;
    void silenceInterrupt() override;
    void restoreInterrupt() override;
    int pollSend(EthPMBuf* buf) override;
    int pollReceive(EthPMBuf* buf) override;
    void discardReceived() override;
    void fillStatus(EthDriverStatus* status) override;
    int getStatistics(EthDriverStatus* status) override;
    void startStatisticsDump() override { readStatisticsCounters(); }

private:
    // The port's line served by the interrupt handler (real) or by a placeholder that absorbs interrupts.
    void attachInterrupt(bool real);
    bool attached() const;
    bool trapInstalled = false;  // minboot: the line's C trap entry is in place
    void initRing();
    // A command block run to completion by a CU start; false when it did not complete.
    bool runCommand(void* block, const char* what);
    void fillTxBlock(unsigned slot, uint32_t data, uint32_t len);
    void resumeAfter(unsigned slot);
    void transmitDone();
    // Works off complete receive frames; a polled read copies the first good one.
    int receive(EthPMBuf* copy, bool polled);
    void recycleRbd(eepro_rbd* rbd);
    void recycleRfd(eepro_rfd* rfd);
    void handReceived(eepro_rbd* rbd);
    bool waitFor(bool (*done)(const eeproDevice*));

    void* irqHandle = nullptr;
    uint16_t device_id_d;
    eeproMediaManager* mediaManager = nullptr;
    uint32_t* dump = nullptr;
    eepro_rfd* firstRfd = nullptr;
    eepro_rfd* lastRfd = nullptr;
    eepro_rfd rfds[rxRingSize];
    eepro_rbd* firstRbd = nullptr;
    eepro_rbd* lastRbd = nullptr;
    eepro_rbd rbds[rxRingSize];
    eepro_tx_desc txRing[txRingSize];
    uint8_t threshold = EeproDesc::threshStart;
    uint32_t eventbits = 0;
    uint16_t lastStatus = 0;  // of the last interrupt pass
    uint32_t lateCollCnt = 0;
    uint32_t rxCrcCnt = 0;
};
