// The two transfer machines that the main loop drives without blocking:
// the software update (a signed update file read by TFTP, staged on the
// alternate root and unpacked there) and the configuration transfer (a
// download into "/var/conf/config.tmp" that replaces the configuration, or
// an upload of the stored configuration). Every step takes the pass's
// time from its caller.
#pragma once
#include <netinet/in.h>
#include <stdint.h>

#include "rack/vigild/tftp_client.h"

#define UPDATE_ROOT "/mnt"
#define UPDATE_OLD_BOOT_DIR "/initbd"

enum {
    TRANSFER_IDLE_LIMIT = 30,     // seconds without a packet
    TRANSFER_TOTAL_LIMIT = 300,   // seconds for a whole transfer
    TRANSFER_RESENDS = 3,
    CONFIG_BLOCKS_MAX = 500,
};

struct transfer_machine {
    int socket = -1;
    sockaddr_in server{};
    bool server_port_known = false;
    uint32_t block_counter = 0;   // last block accepted (get) or sent (put)
    uint32_t total_blocks = 0;    // put only
    char* image = nullptr;        // put only: the uncompressed configuration
    int image_size = 0;
    int resend_count = 0;
    uint32_t start_time = 0;
    uint32_t last_activity = 0;
};

extern transfer_machine update_machine;
extern transfer_machine config_machine;

// The SIGHUP pass, the caller holding the sysstat lock: starts the update
// (state 1), the configuration put (5) and get (1).
void start_transfers(uint32_t now);
// One received packet each, when the machine's socket is readable.
void update_packet(uint32_t now);
void config_packet(uint32_t now);
// The idle and total time limits, on every pass.
void transfer_timeouts(uint32_t now);
