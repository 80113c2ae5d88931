// Client bindings inside the layer: conversions to and from net-snmp's variable lists.
#ifndef PLATFORM_SNMP_CLIENT_VARBIND_H
#define PLATFORM_SNMP_CLIENT_VARBIND_H

#include "rack/snmp/snmp_internal.h"

namespace koral_snmp {

void free_bindings(snmp_varbind* list);
snmp_varbind* binding_from_answer(const netsnmp_variable_list& var);
bool add_to_request(netsnmp_pdu* pdu, const snmp_varbind& binding);

} // namespace koral_snmp

#endif
