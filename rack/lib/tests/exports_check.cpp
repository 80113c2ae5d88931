// A program linked like vigild and webcgi: the SNMP library's names must
// appear in its dynamic symbol table.
#include "rack/lib/console_log.h"
#include "rack/lib/start_time.h"

extern "C" {
unsigned char snmp_config[60];
}

int main() {
    starttime = 1;
    log_console("%u", starttime);
    return snmp_config[0];
}
