// The rack daemon's SNMP agent: the library's configuration record filled
// from sysconfig, the community check, the daemon's own handlers in front
// of sysContact, sysName and sysLocation, and the access trap. The filter
// trap is declared in rack/vigild/filter_trap.h.
#pragma once
#include "rack/snmp/koral_snmp.h"

// Fills snmp_config from config_memory (the caller holds its lock). 0, or
// -1 after a console message when an allocation fails (the record then
// holds the new values up to the failure, the old ones after it).
int snmp_agent_init();
// 1 accepts: gets and getnexts with the read community, sets with the
// write community, both compared as whole, non-empty texts.
int check_community(const char* community, void* unused, int pdu_type);
// Puts sys_contact_set, sys_name_set and sys_location_set in front of the
// library's set handlers; 1, or 0 after a console message.
int replace_system_callbacks();
int sys_contact_set(snmp_object* object, const void* value, int length);
int sys_name_set(snmp_object* object, const void* value, int length);
int sys_location_set(snmp_object* object, const void* value, int length);

// Trap 50 for user slot 0-11, or 12 for the refused card: name, masked key
// and access mark of the slot.
void send_access_trap(int slot);
