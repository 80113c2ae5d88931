// Port I/O of the rack unit's I/O board (0x1B0 to 0x1B9), with two
// backends: the real ports (ioperm, in/out) and the simulated board, a
// shared file that several processes map. The simulated board is used only
// when the environment names its file in RACKIO_SIM (the test root and the
// demo set it); otherwise the real ports, whatever files exist.
#pragma once
#include <stdint.h>

#define RACKIO_SIM_VARIABLE "RACKIO_SIM"

// ioperm's contract: 0 when access to count ports from `from` is granted.
int rackio_permit(unsigned long from, unsigned long count, int turn_on);
uint8_t rackio_in(uint16_t port);
void rackio_out(uint16_t port, uint8_t value);
// 1 when the simulated board serves the ports.
int rackio_simulated();

// The device numbers of the running root file system: stat of "/", or,
// with the simulated board, RACKIO_ROOT_DEVICE ("major:minor") when the
// test root's runner sets it (a test root's "/" is no IDE partition).
// 0, or -1 when "/" cannot be examined.
int rackio_root_device(unsigned* major, unsigned* minor);
