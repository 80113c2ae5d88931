// aux: serves the unit's AUX serial port for ever (chip-card reader or UPS).
#include <signal.h>
#include <unistd.h>

#include "rack/lib/aux_service.h"
#include "rack/lib/shared_areas.h"

namespace {

sigset_t recorded_signals;

void record_signal(int number) { sigaddset(&recorded_signals, number); }

}  // namespace

int main() {
    sigemptyset(&recorded_signals);
    struct sigaction power = {};
    power.sa_handler = record_signal;
    power.sa_flags = SA_RESTART;
    sigemptyset(&power.sa_mask);
    sigaction(SIGPWR, &power, nullptr);
    // The UPS line's asynchronous mode sends SIGIO; under the daemon it is
    // inherited ignored, a start by hand must ignore it too.
    signal(SIGIO, SIG_IGN);
    sysconfig* config = join_config_memory(_exit);
    join_status_memory(_exit);
    for (;;)
        aux_service(&config->aux, config);
}
