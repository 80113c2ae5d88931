/*
 * Carries the edits of a session from its working copy to the shared configuration and tells the
 * daemon. What differs between the menus sits in rule_of and fields_of; write_back runs the same
 * steps for all of them: find the edited fields, take the lock, copy, count, release, signal. The
 * signal comes last, so when it fails the session ends although the configuration is already
 * written.
 */
#include "rack/console/write_back.h"

#include <signal.h>
#include <string.h>

#include "rack/console/config_fields.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"
#include "rack/lib/vigild_signal.h"

namespace {

constexpr int write_attempts = 5;

const char lock_busy_line[] = "\r\n Can't save configuration. Someone else is editing\r\n";
const char short_lock_busy_line[] = "Can't save configuration. Someone else is editing\r\n";
const char signal_failed_line[] = "\r\n Can't signal vigild";
const char short_signal_failed_line[] = "Can't signal vigild";

struct variant_rule {
    bool write_unchanged;   // write (and signal) even when no field differs
    unsigned pause_ms;
    const char* lock_busy;
    const char* signal_failed;
};

variant_rule rule_of(write_back_variant variant) {
    switch (variant) {
    case WRITE_BACK_NETWORK:
        return {false, 1000, lock_busy_line, short_signal_failed_line};
    case WRITE_BACK_LOG_SERVICE:
    case WRITE_BACK_SNMP:
        return {false, 1000, lock_busy_line, signal_failed_line};
    case WRITE_BACK_IO:
        return {true, 1000, lock_busy_line, short_signal_failed_line};
    case WRITE_BACK_FILTER:
        return {false, 1000, lock_busy_line, short_signal_failed_line};
    case WRITE_BACK_USERS:
        return {false, 0, lock_busy_line, signal_failed_line};
    case WRITE_BACK_ALERT_RESET:
        return {false, 0, short_lock_busy_line, signal_failed_line};
    case WRITE_BACK_SYSTEM:
        break;
    }
    return {false, 3000, lock_busy_line, signal_failed_line};
}

// The index matters just for filters and alert resets. Out of range it yields no fields, and
// write_back then reports that there is nothing to write.
std::vector<config_field> fields_of(write_back_variant variant, int index) {
    switch (variant) {
    case WRITE_BACK_NETWORK:
    case WRITE_BACK_LOG_SERVICE:
    case WRITE_BACK_SNMP:
        return network_fields();
    case WRITE_BACK_IO:
        return io_fields();
    case WRITE_BACK_FILTER:
        return index >= 0 && index < FILTER_COUNT ? filter_fields(index) : std::vector<config_field>{};
    case WRITE_BACK_USERS:
        return user_fields();
    case WRITE_BACK_ALERT_RESET:
        return index >= 0 && index < INPUT_COUNT ? alert_reset_fields(index) : std::vector<config_field>{};
    case WRITE_BACK_SYSTEM:
        break;
    }
    return {};
}

// strncmp stops at the first zero byte, so leftovers behind the end of a text are no change, and a
// text that fills its field is compared without reading past it.
bool same_text(const char* a, const char* b, size_t size) { return strncmp(a, b, size) == 0; }

// The user entries whose name, chip-card key, password or write right the
// menu changed.
int changed_users(const sysconfig& work, const sysconfig& snapshot) {
    int changed = 0;
    for (int i = 0; i < MAX_USERS; ++i) {
        const user_entry& a = work.users[i];
        const user_entry& b = snapshot.users[i];
        if (!same_text(a.name, b.name, sizeof a.name) || !same_text(a.key, b.key, sizeof a.key) ||
            !same_text(a.password, b.password, sizeof a.password) || a.write_right != b.write_right)
            ++changed;
    }
    return changed;
}

// The configuration lock, tried once per chance; each failure shows the
// variant's message.
bool take_lock(sysconfig* area, int chances, const char* lock_busy) {
    // Each chance is a full lock_get with its own attempts: 3 changed users allow up to 3 times 5
    // attempts and 3 messages.
    for (int chance = 0; chance < chances; ++chance) {
        if (lock_get(area, write_attempts))
            return true;
        print_out("%s", lock_busy);
    }
    return false;
}

}  // namespace

write_back_result write_back(console_session& session, write_back_variant variant, int index) {
    if (!session.write_right)
        return WRITE_BACK_NOTHING;
    variant_rule rule = rule_of(variant);
    // Collected against the snapshot, not the live area. Fields not edited here are left out, so
    // what others have meanwhile written to them survives.
    std::vector<config_field> edited;
    for (const config_field& field : fields_of(variant, index))
        if (field_differs(session.work, session.snapshot, field))
            edited.push_back(field);
    if (edited.empty() && !rule.write_unchanged)
        return WRITE_BACK_NOTHING;

    sysconfig* area = session.config;
    // The user table makes one further attempt for each further changed entry.
    int chances = variant == WRITE_BACK_USERS ? changed_users(session.work, session.snapshot) : 1;
    // changed_users looks at four members of each entry and may find none although a field
    // differs. With 0 chances take_lock would report a busy lock without having tried it.
    if (chances < 1)
        chances = 1;
    if (!take_lock(area, chances, rule.lock_busy))
        return WRITE_BACK_LOCK_BUSY;
    // Updating the snapshot as well makes a second write-back without new edits find nothing. For
    // the I/O variant the list can be empty, and the steps below still run.
    for (const config_field& field : edited) {
        copy_field(*area, session.work, field);
        copy_field(session.snapshot, session.work, field);
    }
    area->change_counter = area->change_counter + 1;
    // Released before the signal, so that the daemon does not wake up to a lock still held by this
    // session.
    lock_release(area);
    if (signal_vigild(area->daemon_pid, SIGHUP) != 0) {
        print_out("%s", rule.signal_failed);
        end_session(session, 1);
        return WRITE_BACK_ENDED;
    }
    if (rule.pause_ms)
        console_pause(rule.pause_ms);
    return WRITE_BACK_WRITTEN;
}
