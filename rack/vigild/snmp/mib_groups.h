// The daemon's MIB groups under .10: one registration per group (start-up
// calls them in the order listed), its get handler and, for groups with
// writable objects, its set handler. Handlers read and write the shared
// areas (config_memory, status_memory) at every request.
#pragma once
#include "rack/snmp/koral_snmp.h"

// Registrations: 1, or 0 at the first object the library refuses.
int general_register();
int inputs_register();
int outputs_register();
int temperature_register();
int humidity_register();
int messages_register();
int mains_register();
int filters_register();
int aux_register();
int chipcard_register();
int ups_register();
int users_register();

int general_get(snmp_object* object, snmp_result* result);
int inputs_get(snmp_object* object, snmp_result* result);
int outputs_get(snmp_object* object, snmp_result* result);
int temperature_get(snmp_object* object, snmp_result* result);
int humidity_get(snmp_object* object, snmp_result* result);
int mains_get(snmp_object* object, snmp_result* result);
int messages_get(snmp_object* object, snmp_result* result);
int filters_get(snmp_object* object, snmp_result* result);
int users_get(snmp_object* object, snmp_result* result);
int aux_get(snmp_object* object, snmp_result* result);
int chipcard_get(snmp_object* object, snmp_result* result);
int ups_get(snmp_object* object, snmp_result* result);

int general_set(snmp_object* object, const void* value, int length);
int inputs_set(snmp_object* object, const void* value, int length);
int outputs_set(snmp_object* object, const void* value, int length);
int temperature_set(snmp_object* object, const void* value, int length);
int humidity_set(snmp_object* object, const void* value, int length);
int mains_set(snmp_object* object, const void* value, int length);
int messages_set(snmp_object* object, const void* value, int length);
int filters_set(snmp_object* object, const void* value, int length);

// All twelve registrations in start-up order; 1, or 0 at the first failure.
int register_mib_groups();
