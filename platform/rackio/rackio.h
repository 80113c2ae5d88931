// Port I/O of the rack unit's I/O board (0x1B0 to 0x1B9), with two
// backends: the real ports (ioperm, in/out) and the simulated board, a
// shared file that several processes map. The simulated board is used when
// the environment names its file in RACKIO_SIM or when "/dev/rackio-sim"
// exists (the test root always has it); otherwise the real ports.
#pragma once
#include <stdint.h>

#define RACKIO_SIM_DEFAULT_PATH "/dev/rackio-sim"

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
