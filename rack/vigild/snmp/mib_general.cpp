// General group .10.1: version line, reconfiguration, message log,
// reboot and the SNMP access flag.
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "rack/lib/network.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/vigild_signal.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/mib_object.h"

namespace {

constexpr uint32_t group = 1;
enum { VERSION = 1, RECONFIGURE, MESSAGE_LOG, REBOOT, ACCESS, SCALARS = ACCESS };
const mib_column scalars[SCALARS] = {
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TEXT},
    {SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER},
    {SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER},
    {SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER},
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER},
};

int scalar_of(const snmp_object* object) { return mib_scalar_of(object, group, SCALARS); }

// Builds one line from the version file, the controller version in status memory and the build
// date in UTC. A failed file read shows Unknown in place of the version, and the rest is still
// printed.
int version_line(snmp_result* result) {
    char version[32];
    if (read_file_string("/.version-ztk", version, sizeof version) != 0)
        snprintf(version, sizeof version, "Unknown");
    time_t built = (time_t)read_build_date();
    struct tm date {};
    gmtime_r(&built, &date);
    // As long as the longest text mib_text returns, so a line that fits here isn't cut again
    // there.
    char line[80];
    snprintf(line, sizeof line, "%s-%d (%04d/%02d/%02d-%02d:%02d)", version, status_memory->controller_version,
             date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min);
    return mib_text(result, line, sizeof line);
}

}  // namespace

int general_register() { return mib_register_scalars(group, scalars, SCALARS, general_get, general_set); }

int general_get(snmp_object* object, snmp_result* result) {
    switch (scalar_of(object)) {
    case VERSION: return version_line(result);
    case RECONFIGURE: return mib_enumeration(result, config_memory->reconfigure_request);
    case MESSAGE_LOG: return mib_enumeration(result, config_memory->message_log);
    // There is no state to show, so a get always reads 1.
    case REBOOT: return mib_integer(result, 1);
    case ACCESS: return mib_enumeration(result, config_memory->snmp_access);
    default: return SNMP_NO_SUCH_NAME;
    }
}

int general_set(snmp_object* object, const void* value, int) {
    int scalar = scalar_of(object);
    // Refuses the read-only scalars and foreign objects before the value is read.
    if (scalar != RECONFIGURE && scalar != MESSAGE_LOG && scalar != REBOOT)
        return SNMP_NO_SUCH_NAME;
    int32_t number = mib_set_integer(value);
    // Only noted inside the locked function and sent after mib_locked_set has returned, so the
    // signal isn't raised in the middle of the write. It stays 0 when nothing is to be signalled.
    int signal_number = 0;
    int status = mib_locked_set(config_memory, MIB_LOCK_TRY, false, [&] {
        switch (scalar) {
        case RECONFIGURE:
            // Only 2 stores the request and raises SIGHUP. A 1 is accepted without effect; other
            // numbers are refused.
            if (number == 2) {
                config_memory->reconfigure_request = 1;
                signal_number = SIGHUP;
            }
            return number == 1 || number == 2 ? SNMP_NO_ERROR : SNMP_NO_SUCH_NAME;
        case MESSAGE_LOG:
            if (number != 1 && number != 2)
                return SNMP_GEN_ERR;
            config_memory->message_log = number - 1;
            return SNMP_NO_ERROR;
        // REBOOT is the only scalar left. The number written isn't examined: the write itself is
        // the request.
        default:
            signal_number = SIGPWR;
            return SNMP_NO_ERROR;
        }
    });
    // The daemon signals itself: its SIGHUP pass saves and reconfigures,
    // its SIGPWR handler powers the unit down.
    if (status == SNMP_NO_ERROR && signal_number != 0 && signal_vigild((uint32_t)getpid(), signal_number) != 0)
        return SNMP_GEN_ERR;
    return status;
}
