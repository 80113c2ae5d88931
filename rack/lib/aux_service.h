// The AUX port service: keeps /dev/ttyS1 in the state the configuration
// asks for, running the chip-card reader program or polling a UPS.
#pragma once
#include "rack/lib/aux_device.h"

struct sysconfig;

#define READER_PROGRAM "/bin/reader"

// Copies table row `id` (0 to 3) over the whole record; returns the id.
int aux_select_device(aux_device* record, int id);
// Starts device `id`: 0, or 1 when the serial line cannot be opened.
int aux_open(aux_device* record, int id, sysconfig* config);
// Closes an open serial line and selects row 0.
void aux_close(aux_device* record);
// One step: follow a changed request, or poll the UPS in service.
void aux_service(aux_device* record, sysconfig* config);
