/*
 * Registers the MIB groups in the order of its table, and returns 0 at the first failure without
 * trying the later ones.
 */
#include "rack/vigild/snmp/mib_groups.h"

int register_mib_groups() {
    static int (*const registrations[])() = {
        general_register, inputs_register, outputs_register, temperature_register,
        humidity_register, messages_register, mains_register, filters_register,
        aux_register, chipcard_register, ups_register, users_register,
    };
    for (auto registration : registrations)
        if (!registration())
            return 0;
    return 1;
}
