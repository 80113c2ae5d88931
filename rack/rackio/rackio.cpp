/*
 * Forwards port calls to one backend, held in a pointer for the whole process. The first call
 * picks it from the environment and later calls reuse it, so a changed variable counts only after
 * rackio_use_backend(nullptr).
 */
#include "rack/rackio/rackio.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "rack/rackio/rackio_backend.h"

namespace {

const rackio_backend* backend = nullptr;

const rackio_backend& chosen_backend() {
    if (!backend) {
        const char* sim_path = rackio_sim_path();
        backend = sim_path ? &rackio_sim_backend(sim_path) : &rackio_real_backend();
    }
    return *backend;
}

}  // namespace

const char* rackio_sim_path() {
    const char* path = getenv(RACKIO_SIM_VARIABLE);
    return path && path[0] ? path : nullptr;
}

// Keeps the pointer, not a copy, so the backend must outlive the port calls made through it.
void rackio_use_backend(const rackio_backend* chosen) { backend = chosen; }

int rackio_permit(unsigned long from, unsigned long count, int turn_on) {
    return chosen_backend().permit(from, count, turn_on);
}

uint8_t rackio_in(uint16_t port) { return chosen_backend().in(port); }

void rackio_out(uint16_t port, uint8_t value) { chosen_backend().out(port, value); }

int rackio_simulated() { return chosen_backend().simulated; }

int rackio_root_device(unsigned* major_number, unsigned* minor_number) {
    const char* simulated_root = getenv("RACKIO_ROOT_DEVICE");
    // "3:1" gives major 3 and minor 1. A text without two numbers falls through to stat.
    if (simulated_root && rackio_simulated() &&
        sscanf(simulated_root, "%u:%u", major_number, minor_number) == 2)
        return 0;
    struct stat root;
    if (stat("/", &root) != 0)
        return -1;
    *major_number = major(root.st_dev);
    *minor_number = minor(root.st_dev);
    return 0;
}
