// The two port backends behind rackio.h.
#pragma once
#include <stdint.h>

struct rackio_backend {
    int (*permit)(unsigned long from, unsigned long count, int turn_on);
    uint8_t (*in)(uint16_t port);
    void (*out)(uint16_t port, uint8_t value);
    int simulated;
};

const rackio_backend& rackio_real_backend();
// The simulated board in the file at `path`, attached on first use.
const rackio_backend& rackio_sim_backend(const char* path);

// The simulated board's file that RACKIO_SIM names, or null (unset or
// empty): the one place that decides between the backends.
const char* rackio_sim_path();

// Routes every port call through `chosen` from now on (tests: a recording
// backend); null chooses again as at the first call.
void rackio_use_backend(const rackio_backend* chosen);
