// sysstat: the shared status area (1764 bytes): filter and output states,
// the two transfer requests and the message ring.
#pragma once
#include "rack/lib/shared_layout.h"
#include "rack/lib/sysconfig.h"

enum { MESSAGE_SLOTS = 15, TRANSFER_FILE_LEN = 63 };

enum transfer_state : int32_t {
    TRANSFER_IDLE = 0,
    TRANSFER_GET_REQUESTED = 1,
    TRANSFER_GET_RUNNING = 2,
    TRANSFER_FAILED = 3,
    TRANSFER_DONE = 4,
    TRANSFER_PUT_REQUESTED = 5,
    TRANSFER_PUT_RUNNING = 6,
};

enum transfer_error : int32_t {
    TRANSFER_ERROR_NO_SOCKET = 8,
    TRANSFER_ERROR_REQUEST = 9,
    TRANSFER_ERROR_TIMEOUT = 10,
    TRANSFER_ERROR_REFUSED = 11,
    TRANSFER_ERROR_TOO_BIG = 12,
    // A downloaded configuration that the reader found unfit; the stored one stays.
    TRANSFER_ERROR_CONFIG_REFUSED = 13,
};

#pragma pack(push, 4)
struct transfer_record {
    char file_name[TRANSFER_FILE_LEN + 1];
    ipv4_bytes server;
    int32_t state;         // transfer_state
    int32_t error;         // transfer_error or a TFTP error code, in state 3
    int32_t block_count;
};

struct message_entry {
    int32_t code;          // filter number 1 to 12, 1000 for the output overload
    uint32_t time;
    int32_t priority;      // 0 NONE, 1 WARNING, 2 CRITICAL
    int32_t acknowledged;  // request flag
    char text[60];
};

struct sysstat {
    uint32_t lock_pid;
    uint32_t daemon_pid;
    uint32_t reserved;
    int32_t filter_disabled[FILTER_COUNT];
    int32_t filter_result[FILTER_COUNT];
    int32_t filter_previous_result[FILTER_COUNT];
    uint8_t saved_effect[FILTER_COUNT];
    int32_t output_state[OUTPUT_COUNT];
    uint8_t unused_184[256];
    transfer_record update_transfer;
    transfer_record config_transfer;
    int32_t ring_index;    // slot of the newest message, -1 before the first
    int32_t message_count;
    message_entry message_ring[MESSAGE_SLOTS];
    uint8_t controller_version;
    uint8_t unused_1749[3];
    int32_t led_count;
    int32_t buzzer_count;
    uint8_t unused_1760[4];
};
#pragma pack(pop)

static_assert(sizeof(transfer_record) == 80, "transfer_record size");
SHARED_OFFSET(transfer_record, server, 64);
SHARED_OFFSET(transfer_record, state, 68);
SHARED_OFFSET(transfer_record, error, 72);
SHARED_OFFSET(transfer_record, block_count, 76);

static_assert(sizeof(message_entry) == 76, "message_entry size");
SHARED_OFFSET(message_entry, time, 4);
SHARED_OFFSET(message_entry, priority, 8);
SHARED_OFFSET(message_entry, acknowledged, 12);
SHARED_OFFSET(message_entry, text, 16);

static_assert(sizeof(sysstat) == 1764, "sysstat size");
SHARED_OFFSET(sysstat, lock_pid, 0);
SHARED_OFFSET(sysstat, daemon_pid, 4);
SHARED_OFFSET(sysstat, reserved, 8);
SHARED_OFFSET(sysstat, filter_disabled, 12);
SHARED_OFFSET(sysstat, filter_result, 60);
SHARED_OFFSET(sysstat, filter_previous_result, 108);
SHARED_OFFSET(sysstat, saved_effect, 156);
SHARED_OFFSET(sysstat, output_state, 168);
SHARED_OFFSET(sysstat, update_transfer, 440);
SHARED_OFFSET(sysstat, config_transfer, 520);
SHARED_OFFSET(sysstat, ring_index, 600);
SHARED_OFFSET(sysstat, message_count, 604);
SHARED_OFFSET(sysstat, message_ring, 608);
SHARED_OFFSET(sysstat, controller_version, 1748);
SHARED_OFFSET(sysstat, led_count, 1752);
SHARED_OFFSET(sysstat, buzzer_count, 1756);
