// The uncut stack on the test kernel for the stack's libFuzzer targets. The
// test kernel's allocation is the host's malloc, so ASan sees every block.
// "bsdEnv" runs with timers that never fire and a time of day that fails (as
// under the PROM); the socket layer has run level 0 with the test domain's
// state reset; the interface and software-interrupt state is empty; and
// "RoutingTable"'s own export table is bound. `route` adds a domain and the
// routing domain and makes the routing tables.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/routing/nf.h"
#include "net/bsddrv/tests/SocketLayerStart.h"
#include "platform/koral/TestKernel.h"

namespace fuzzstack {
EXPORT_DATA_TABLE_INSTANCE(nf, NF_SLOTS, routingTable)

struct FuzzStack {
    TestKernel kernel;

    FuzzStack() {
        Koral_driverFixupKernelInterface(&kernel.area);
        kernel.table.attachPeriodicTimeout = [](KoralPeriodicFunction, void*, unsigned) { return 1; };
        kernel.table.startPeriodicTimeout = [](int, unsigned) { return 1; };
        kernel.execution.getTimerValue = []() -> uint32_t { return 0; };
        Koral_driverPublish(&bsdEnvDrv.driver);
        bsdenv_init();
        bsdenv_libinit();
        socket_layer_start();
        if_zero_statics();
        netisr_zero_statics();
        _nf_table = &routingTable;
    }

    // Adds `domain` and the routing domain, then makes the tables.
    static void route(struct domain* domain) {
        net_add_domain(domain);
        net_add_domain(&routedomain);
        rn_reset();
        route_zero_statics();
        route_init();
    }
};

// A reset request is a broken invariant of the stack: name it, then end the
// input as a crash.
[[noreturn]] inline void trapOnReset(const KernelReset& reset) {
    fprintf(stderr, "kernel reset: %s\n", reset.text.c_str());
    __builtin_trap();
}
}  // namespace fuzzstack
