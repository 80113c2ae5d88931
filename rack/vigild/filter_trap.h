// The filter trap of the SNMP agent, which the filter engine and the
// overload supervision send. The agent defines it; tests of the engine
// define their own to capture the traps.
#pragma once

// number: the filter 1-12, or 1000 for the output overload; text: the
// filter's description, or "OVERLOAD".
void send_filter_trap(int number, const char* text);
