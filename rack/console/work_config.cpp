/*
 * Loads and refreshes what a console session knows of the shared configuration and status.
 * get_work_config copies the whole configuration into the working copy and an equal snapshot, and
 * later differences between the two count as edits. refresh_work_status therefore writes each live
 * value to both sides, which updates the display without creating an edit. take_live_shadows
 * separately records values of the status area.
 */
#include "rack/console/work_config.h"

#include <string.h>

#include "rack/console/config_fields.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"

namespace {

constexpr int copy_in_attempts = 10;

// Copies one live value into both the working copy and the snapshot.
template <typename Value>
void refresh(Value& work, Value& snapshot, const Value& live) {
    work = live;
    snapshot = live;
}

}  // namespace

int get_work_config(console_session& session) {
    if (!lock_get(session.config, copy_in_attempts)) {
        print_out("\r\n Can't get configuration. Someone else is editing\r\n");
        return -1;
    }
    memcpy(&session.work, session.config, sizeof(sysconfig));
    // Compares the copy with the live area once more while the lock is still held. A difference
    // means that someone wrote without taking the lock, so the copy may mix old and new values.
    bool same = true;
    for (const config_field& field : locked_menu_fields())
        same = same && !field_differs(session.work, *session.config, field);
    lock_release(session.config);
    // Taken from the working copy and not from the live area, so the two are equal even if the
    // area has moved on since.
    session.snapshot = session.work;
    if (!same) {
        print_out("\r\nCopy sysconfig to tmpconfig failed\r\n");
        return -1;
    }
    return 0;
}

int refresh_work_status(console_session& session) {
    const sysconfig& live = *session.config;
    sysconfig& work = session.work;
    sysconfig& snapshot = session.snapshot;
    for (int i = 0; i < HUMIDITY_COUNT; i++)
        refresh(work.humidities[i].value, snapshot.humidities[i].value, live.humidities[i].value);
    for (int i = 0; i < TEMPERATURE_COUNT; i++)
        refresh(work.temperatures[i].value, snapshot.temperatures[i].value, live.temperatures[i].value);
    for (int i = 0; i < MAINS_CHANNELS; i++) {
        refresh(work.mains[i].voltage, snapshot.mains[i].voltage, live.mains[i].voltage);
        refresh(work.mains[i].raw, snapshot.mains[i].raw, live.mains[i].raw);
    }
    for (int i = 0; i < INPUT_COUNT; i++) {
        refresh(work.inputs[i].state, snapshot.inputs[i].state, live.inputs[i].state);
        refresh(work.inputs[i].change_count, snapshot.inputs[i].change_count, live.inputs[i].change_count);
        refresh(work.inputs[i].alert_reset_request, snapshot.inputs[i].alert_reset_request,
                live.inputs[i].alert_reset_request);
    }
    for (int i = 0; i < FILTER_COUNT; i++) {
        // A refresh would replace the working values of the filter under configuration before they
        // are written back.
        if (i == session.configured_filter)
            continue;
        refresh(work.filters[i].effect, snapshot.filters[i].effect, live.filters[i].effect);
        refresh(work.filters[i].confirm_request, snapshot.filters[i].confirm_request,
                live.filters[i].confirm_request);
    }
    return 0;
}

void take_live_shadows(console_session& session) {
    const sysstat& status = *session.status;
    live_shadows& shadows = session.shadows;
    shadows.message_count = status.message_count;
    // The shadow above keeps the count as it is, while the loop needs it within 0 to
    // MESSAGE_SLOTS: -1 copies nothing, and MESSAGE_SLOTS + 5 copies each slot once.
    int count = status.message_count < 0 ? 0 : status.message_count;
    if (count > MESSAGE_SLOTS)
        count = MESSAGE_SLOTS;
    for (int slot = 0; slot < count; slot++) {
        shadows.message_time[slot] = status.message_ring[slot].time;
        shadows.message_acknowledged[slot] = status.message_ring[slot].acknowledged;
    }
    for (int i = 0; i < FILTER_COUNT; i++) {
        shadows.filter_result[i] = status.filter_result[i];
        shadows.filter_disabled[i] = status.filter_disabled[i];
        shadows.filter_confirmed[i] = status.saved_effect[i];
    }
}
