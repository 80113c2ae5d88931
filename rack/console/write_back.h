// The write-back of the working copy into sysconfig ("Quit With Saving").
// Each variant owns a set of fields (config_fields.h); a write copies only
// those whose working value differs from the snapshot, under the
// configuration lock (5 attempts), adds 1 to the area's counter and sends
// SIGHUP to the daemon. What was written becomes the snapshot.
#pragma once
#include "rack/console/session.h"

enum write_back_variant {
    WRITE_BACK_NETWORK,       // network menu (5)
    WRITE_BACK_LOG_SERVICE,   // log service (11), same fields
    WRITE_BACK_SNMP,          // SNMP (73), same fields
    WRITE_BACK_IO,            // I/O (15): writes and signals even without an edit
    WRITE_BACK_FILTER,        // filter configuration (47): the filter given as index
    WRITE_BACK_USERS,         // user administration (66)
    WRITE_BACK_ALERT_RESET,   // digital inputs "R" (23): the input given as index
    WRITE_BACK_SYSTEM,        // system menu (83): owns no field
};

enum write_back_result {
    WRITE_BACK_NOTHING,     // no write right, or nothing to write
    WRITE_BACK_WRITTEN,
    WRITE_BACK_LOCK_BUSY,   // message shown; area and working copy unchanged
    WRITE_BACK_ENDED,       // the daemon could not be signalled; the session ended with status 1
};

// Needs the write right. Prints the variant's messages and pauses after a
// write as the menu does (1 s, 3 s after the system menu, none for users
// and alert reset); the caller then draws the next screen.
write_back_result write_back(console_session& session, write_back_variant variant, int index = 0);
