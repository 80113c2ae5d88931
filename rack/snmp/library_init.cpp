// One-time net-snmp set-up shared by the agent and the client side.
#include "rack/snmp/snmp_internal.h"

#include <cstdlib>

namespace koral_snmp {

void ensure_library_ready()
{
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    // Without these net-snmp reads snmp.conf files, loads every MIB it finds (printing
    // errors for the ones it cannot parse) and writes persistent state under /var/lib.
    setenv("MIBS", "", 1);
    setenv("MIBDIRS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    // net-snmp logs every malformed datagram ("Bad PDU type received") to standard error
    // unless a handler is registered; the layer reports through its results instead.
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    // init_snmp() is not called: it would set up TLS certificate indexes under
    // /var/lib/snmp. snmp_sess_init() sets up what the client needs (transports).
}

} // namespace koral_snmp
