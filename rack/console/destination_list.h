// The log and trap destination lists: the prompts that add an address and
// delete one by its number, shared by the log-service and SNMP screens.
#pragma once
#include <stdint.h>

#include "rack/console/session.h"

enum { DESTINATION_SLOTS = 8 };

struct destination_list {
    int32_t sysconfig::*count;
    ipv4_bytes (sysconfig::*addresses)[DESTINATION_SLOTS];
    const char* invalid;          // for an address that does not convert, with the text
    unsigned out_of_range_pause_ms;
    unsigned delete_pause_ms;     // after every delete entry
    void (*back)(console_session& session);   // the list's screen
};

// One key of the new-destination prompt: Return appends a valid address.
void destination_entry_key(console_session& session, uint8_t key, const destination_list& list);
// One key of the delete prompt: Return removes the numbered destination.
void destination_delete_key(console_session& session, uint8_t key, const destination_list& list);
