/*
 * Gives every AUX device its starting record; the rows stand in id order because callers index the
 * table by device id.
 */
#include "rack/lib/aux_device.h"

const aux_device aux_device_table[AUX_DEVICE_COUNT] = {
    {AUX_NONE, "<No device>", 1, 10, 0, AUX_NONE, 0, 0, "", 0, 0},
    {AUX_CHIPCARD_READER, "Chipcard Reader", 1, 2, 0, AUX_CHIPCARD_READER, 3, 0x17d, "/dev/ttyS1", 0, 0},
    {AUX_APC_SMARTUPS, "APC SmartUPS", 1, 5, 0, AUX_APC_SMARTUPS, 1, 0x3b, "/dev/ttyS1", 0, 0},
    {AUX_NETPRO_UPS, "NetPro 600/1000/2000", 1, 5, 0, AUX_NETPRO_UPS, 1, 0x39, "/dev/ttyS1", 0, 0},
};
