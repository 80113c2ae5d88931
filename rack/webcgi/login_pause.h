// The pause before web login attempts: per client address, the refused logins
// of the recent past make every attempt from that address wait, in turn, for a
// time that grows with them. One small file in the session directory holds the
// table for all CGI processes, locked while it is read and written.
#pragma once
#include <stdint.h>

enum {
    LOGIN_PAUSE_ENTRIES = 32,        // addresses remembered; the quietest one makes room
    LOGIN_ADDRESS_LEN = 47,          // longest address text kept (an IPv6 address is at most 45)
    LOGIN_PAUSE_STEP_MS = 100,       // pause per recent refusal
    LOGIN_PAUSE_MAX_MS = 3000,       // longest pause of one attempt
    LOGIN_QUEUE_MAX_MS = 6000,       // longest wait of an attempt behind the others of its address
    LOGIN_FORGET_MS = 300000,        // refusals forgotten after this long without one
};

struct login_pause_entry {
    char address[LOGIN_ADDRESS_LEN + 1];
    int64_t last_refusal_ms; // monotonic clock
    int64_t next_slot_ms;    // when the attempts already waiting are through
    uint32_t refusals;
    uint32_t reserved;
};
static_assert(sizeof(login_pause_entry) == 72, "login_pause_entry is 72 bytes");

struct login_pause_table {
    login_pause_entry entries[LOGIN_PAUSE_ENTRIES];
};

// Milliseconds an attempt from address waits before its check (0: none), its
// turn reserved in the table; -1 when more attempts wait than the queue holds.
int64_t reserve_login_turn(login_pause_table* table, const char* address, int64_t now_ms);
// Counts a refused login of address.
void note_refused_login(login_pause_table* table, const char* address, int64_t now_ms);

// With the table file: waits the turn of an attempt from address; false when
// the attempt is to be refused unchecked (it has waited the longest pause).
bool pause_login_attempt(const char* address);
void record_refused_login(const char* address);
