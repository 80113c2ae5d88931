// The AUX device record: the live one in sysconfig and the rows of
// aux_device_table share this 84-byte layout.
#pragma once
#include "rack/lib/shared_layout.h"

#pragma pack(push, 4)
struct aux_device {
    uint32_t id;             // 0 none, 1 chip-card reader, 2 APC SmartUPS, 3 NetPro UPS
    char name[28];           // display name
    uint32_t supported;      // 1: may be chosen
    uint32_t spare;          // read by no program
    uint32_t reader_lock;    // owner lock while the console learns a card
    uint32_t requested_id;   // the device the configuration asks for
    uint32_t vtime;          // serial read time-out, tenths of a second (low byte)
    uint32_t line_bits;      // c_cflag speed, size, stop bits and parity
    char path[20];           // serial device path
    int32_t fd;              // open serial line, 0 when none
    uint32_t open;           // 1 when the line is open or the reader was started
};
#pragma pack(pop)

static_assert(sizeof(aux_device) == 84, "aux_device size");
SHARED_OFFSET(aux_device, id, 0);
SHARED_OFFSET(aux_device, name, 4);
SHARED_OFFSET(aux_device, supported, 32);
SHARED_OFFSET(aux_device, spare, 36);
SHARED_OFFSET(aux_device, reader_lock, 40);
SHARED_OFFSET(aux_device, requested_id, 44);
SHARED_OFFSET(aux_device, vtime, 48);
SHARED_OFFSET(aux_device, line_bits, 52);
SHARED_OFFSET(aux_device, path, 56);
SHARED_OFFSET(aux_device, fd, 76);
SHARED_OFFSET(aux_device, open, 80);

enum aux_device_id : uint32_t {
    AUX_NONE = 0,
    AUX_CHIPCARD_READER = 1,
    AUX_APC_SMARTUPS = 2,
    AUX_NETPRO_UPS = 3,
    AUX_DEVICE_COUNT = 4,
};

// One row per device id.
extern const aux_device aux_device_table[AUX_DEVICE_COUNT];
