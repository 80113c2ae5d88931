/*
 * Runs the add and delete prompts for a destination list that the caller describes with member
 * pointers, so the log and trap lists share the code. Changes go to the working copy only, and
 * each finished or ended prompt calls the list's back function.
 */
#include "rack/console/destination_list.h"

#include <stdlib.h>
#include <string.h>

#include "rack/console/address_entry.h"
#include "rack/console/prompt.h"
#include "rack/lib/console_log.h"

static_assert((int)MAX_LOG_DESTINATIONS == (int)DESTINATION_SLOTS && (int)MAX_TRAP_DESTINATIONS == (int)DESTINATION_SLOTS,
              "both lists hold the same number of destinations");

namespace {

constexpr unsigned invalid_pause_ms = 1000;

}  // namespace

void destination_entry_key(console_session& session, uint8_t key, const destination_list& list) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    int32_t& count = session.work.*list.count;
    if (result == PROMPT_DONE) {
        uint8_t address[4];
        if (!parse_address_entry(session.prompt, address)) {
            // The list's text is itself the format and receives the typed entry as its argument.
            print_out(list.invalid, session.prompt);
            console_pause(invalid_pause_ms);
        } else if (count >= 0 && count < DESTINATION_SLOTS) {
            // The old count is the free slot: with 3 entries, slot 3 is filled and the count
            // becomes 4. At 8 nothing is added.
            memcpy((session.work.*list.addresses)[count++], address, sizeof address);
        }
    }
    list.back(session);
}

void destination_delete_key(console_session& session, uint8_t key, const destination_list& list) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    int32_t& count = session.work.*list.count;
    if (result == PROMPT_DONE) {
        // Entries are numbered from 1; text without digits becomes 0 and brings the range message.
        if (!remove_list_entry(session.work.*list.addresses, count, atoi(session.prompt))) {
            print_out("\r\n Please enter a value between 1 and %d\r\n", count);
            if (list.out_of_range_pause_ms)
                console_pause(list.out_of_range_pause_ms);
        }
        if (list.delete_pause_ms)
            console_pause(list.delete_pause_ms);
    }
    list.back(session);
}
