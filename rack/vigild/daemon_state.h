// The daemon's own state that the transfer steps use; the daemon's
// start-up defines and sets it, test programs supply their own.
#pragma once
#include <signal.h>

// The running root's device, and the partition an update is written to.
extern const char* root_device;
extern const char* alternate_root;
// The initial RAM disk of this boot when the root is a RAM disk, else null.
extern const char* initrd_name;
// Set by SIGHUP and by a finished configuration download: the next pass
// reconfigures the network and the SNMP agent and saves the configuration.
extern volatile sig_atomic_t hup_pending;
// Restarts the machine (in the daemon it does not return).
void system_reboot();
