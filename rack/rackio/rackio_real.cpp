/*
 * Reaches the real ports with ioperm, inb and outb; a port needs permission before it is read or
 * written, or the process faults.
 */
#include <sys/io.h>

#include "rack/rackio/rackio_backend.h"

namespace {

int real_permit(unsigned long from, unsigned long count, int turn_on) { return ioperm(from, count, turn_on); }
uint8_t real_in(uint16_t port) { return inb(port); }
// outb takes the value first, the reverse of this signature.
void real_out(uint16_t port, uint8_t value) { outb(value, port); }

const rackio_backend real = {real_permit, real_in, real_out, 0};

}  // namespace

const rackio_backend& rackio_real_backend() { return real; }
