// The multicast test client of a loaded image: it connects through
// "MultiProtocolDriver", reads the load server's manifest (the first message)
// and every module the manifest addresses to its processor, checks each
// module's SHA-256, puts a report, checks the identity and PromDb keys the
// connection left, disconnects and says PASS or FAIL.
//
// Manifest: "mcload-manifest N [udp] [stay]\n", then N lines
// "name size sha256 targets\n" with targets "all", "include:1,3" or
// "exclude:2"; "udp" and "stay" set the switches below for the run.
#pragma once
#include <stdint.h>

struct MulticastClientOptions {
    char* ring;            // free memory for the receive ring
    unsigned ringSize;
    unsigned connectWaitMs;  // bound on the connect and on each message
    unsigned messageWaitMs;
    bool udp;              // the UDP transport: its PromDb keys are checked too (or "udp" in the manifest)
    bool stayConnected;    // keep the connection after the report, "stay" in the manifest too (the
                           // server's late ICONN resets the board)
    void (*idle)();        // called on every turn of a wait (may be null)
};

// PASS (true) or FAIL; lines "MCCLIENT: ..." on the console.
bool multicastClientRun(const MulticastClientOptions& options);
