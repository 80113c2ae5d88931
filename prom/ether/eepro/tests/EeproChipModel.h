// A small model of an 8255x on the hosted I/O ports, written from the chip's
// manual: the SCB registers, the command unit walking its blocks in host
// memory (configure, address setup, multicast setup, transmit, suspend and
// resume, the statistics dump), the receive unit filling frame and buffer
// descriptors, the serial EEPROM behind SCB_eeprom and an MII PHY behind the
// MDI control register. Faults and QEMU's ways are switched on by the test.
#pragma once
#include <stdint.h>
#include <deque>
#include <vector>
#include "platform/hosted/HostedPorts.h"

struct EeproPhyModel {
    int address = 1;          // -1: no PHY
    uint16_t reg[32] = {};
    int resetReads = 2;       // reads of register 0 before a reset ends
    std::vector<uint16_t> controlWrites;
    EeproPhyModel();
    void linkUp(uint16_t partner);
    void linkDown();
};

class EeproChipModel : public HostedPorts::Device {
public:
    static constexpr uint16_t ioBase = 0xD000;

    explicit EeproChipModel(const std::vector<uint16_t>& eeprom);
    ~EeproChipModel() override;

    uint32_t read(uint16_t port, int width) override;
    void write(uint16_t port, uint32_t value, int width) override;

    // A frame arrives; false when the receive unit did not take it.
    bool receive(const std::vector<uint8_t>& frame);
    // Runs the command unit on from where it waits (after holdTransmit was cleared).
    void runCommandUnit();

    std::vector<uint16_t> eeprom;
    EeproPhyModel phy;
    uint16_t causes = 0;                    // pending interrupt causes (0xFC00)
    uint16_t cuState = 0, ruState = 0;      // as in SCB_Status
    uint8_t interruptMask = 0;
    uint32_t pointer = 0;
    std::vector<uint8_t> config;            // the configure command's bytes
    std::vector<uint8_t> individualAddress;
    std::vector<std::vector<uint8_t>> multicastLists;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint16_t> commands;         // SCB command words written
    std::deque<uint16_t> txResults;         // extra status bits for the next transmits (U)
    uint32_t counters[16] = {};             // the dump counters, reset by a dump
    unsigned completionDword = 16;
    uint32_t dumpAddress = 0;
    int resets = 0;

    bool holdTransmit = false;      // transmit blocks stay uncompleted
    bool ignoreCommands = false;    // no command block ever completes
    bool commandStuck = false;      // the command byte never reads 0
    bool ruNeverIdle = false;       // an abort leaves the receive unit as it was
    bool unclearable = false;       // causes that an acknowledge does not clear (a storm)
    bool qemuDescriptorsOnly = false;  // frame descriptors completed, buffer descriptors untouched
    bool qemuDropsWithCrc = false;     // every frame dropped while CRC transfer is on

private:
    void command(uint16_t value);
    void runFrom(uint32_t block);
    bool crcTransfer() const { return config.size() > 18 && (config[18] & 0x04); }
    void eepromWrite(uint16_t value);

    uint32_t cuNext = 0;            // the block the command unit runs next
    bool cuWaiting = false;         // held at cuNext
    uint32_t suspendedAt = 0;
    uint32_t rfd = 0, rbd = 0;
    uint32_t mdi = 0;
    // EEPROM state.
    uint16_t eeLast = 0;
    bool eeClockHigh = false;
    int eeBits = -1;                // -1: waiting for the start bit
    uint32_t eeShift = 0;
    int eeOutBit = -1;
    uint16_t eeWord = 0;
    bool eeOut = false;
};
