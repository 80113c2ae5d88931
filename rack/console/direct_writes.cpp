/*
 * Puts single requests and the door settings directly into the shared areas, after checking the
 * write right and any index.
 */
#include "rack/console/direct_writes.h"

#include <time.h>

int request_filter_confirm(console_session& session, int filter) {
    // An index outside the table also returns 0, and nothing is written.
    if (!session.write_right || filter < 0 || filter >= FILTER_COUNT)
        return 0;
    session.config->filters[filter].confirm_request = 1;
    session.status->saved_effect[filter] = 1;
    return 1;
}

int acknowledge_message(console_session& session, int slot) {
    if (!session.write_right || slot < 0 || slot >= MESSAGE_SLOTS)
        return 0;
    session.status->message_ring[slot].acknowledged = 1;
    return 1;
}

int request_door_open(console_session& session) {
    if (!session.write_right)
        return 0;
    session.config->reader.grant_time = (int32_t)time(nullptr);
    return 1;
}

int write_door_settings(console_session& session) {
    if (!session.write_right)
        return 0;
    reader_block& area = session.config->reader;
    area.opener_logic = session.work.reader.opener_logic;
    area.opener_time = session.work.reader.opener_time;
    // The snapshot follows the area, so the two door fields in io_fields no longer differ from the
    // working copy.
    session.snapshot.reader.opener_logic = area.opener_logic;
    session.snapshot.reader.opener_time = area.opener_time;
    return 1;
}
