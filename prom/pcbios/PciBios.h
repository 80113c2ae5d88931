// PCI BIOS calls (functions 0xB1xx) through the far entry found in the
// BIOS32 directory. Two sets: the routines the drivers and the scan use
// (0 success, 1 when the BIOS returns with carry; outputs written only on
// success), and the pcibios_* set that answers the BIOS status (0 success).
#pragma once
#include <stdint.h>
#include "prom/pcbios/BiosFarCall.h"

namespace PciBios {
constexpr uint16_t installationCheck = 0xB101;
constexpr uint16_t findDevice = 0xB102;
constexpr uint16_t findClass = 0xB103;
constexpr uint16_t readByte = 0xB108;
constexpr uint16_t readWord = 0xB109;
constexpr uint16_t readDword = 0xB10A;
constexpr uint16_t writeByte = 0xB10B;
constexpr uint16_t writeWord = 0xB10C;
constexpr uint16_t writeDword = 0xB10D;
constexpr uint32_t signature = 0x20494350;  // "PCI "

constexpr uint8_t successful = 0x00;
constexpr uint8_t funcNotSupported = 0x81;
constexpr uint8_t badVendorId = 0x83;
constexpr uint8_t deviceNotFound = 0x86;
constexpr uint8_t badRegisterNumber = 0x87;
constexpr uint8_t setFailed = 0x88;
constexpr uint8_t bufferTooSmall = 0x89;
}  // namespace PciBios

extern int pciBios;  // 1 once a driver's publish has found the PCI BIOS

int pciBiosLookUp(uint8_t* status, uint8_t* hwMechanism, uint8_t* major, uint8_t* minor, uint8_t* lastBus,
                  uint32_t* signature);
int searchPciDevice(uint16_t vendor, uint16_t device, uint16_t index, uint8_t* bus, uint8_t* devfn,
                    uint8_t* status);
int searchPciClass(uint32_t classCode, uint16_t index, uint8_t* bus, uint8_t* devfn, uint8_t* status);
int readPciConfigurationByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t* value, uint8_t* status);
int readPciConfigurationWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t* value, uint8_t* status);
int readPciConfigurationDoubbleWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t* value, uint8_t* status);
int writePciConfigurationByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t value, uint8_t* status);
int writePciConfigurationWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t value, uint8_t* status);
int writePciConfigurationDoubbleWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t value, uint8_t* status);

// The pcibios_* set, entered through pci_indirect.
extern BiosFarPointer bios32_indirect;
extern BiosFarPointer pci_indirect;
unsigned long pcibios_init(unsigned long start, unsigned long end);
unsigned long check_pcibios(unsigned long start, unsigned long end);
unsigned long bios32_service(unsigned long service);
int pcibios_present();
int pcibios_find_class(unsigned classCode, unsigned short index, unsigned char* bus, unsigned char* devfn);
int pcibios_find_device(unsigned short vendor, unsigned short device, unsigned short index, unsigned char* bus,
                        unsigned char* devfn);
int pcibios_read_config_byte(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned char* value);
int pcibios_read_config_word(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned short* value);
int pcibios_read_config_dword(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned* value);
int pcibios_write_config_byte(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned char value);
int pcibios_write_config_word(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned short value);
int pcibios_write_config_dword(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned value);
const char* pcibios_strerror(int code);
unsigned long pcibios_fixup(unsigned long start, unsigned long end);
