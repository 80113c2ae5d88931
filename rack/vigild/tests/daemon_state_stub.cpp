// The daemon state the transfer steps name, for test programs.
#include "rack/vigild/daemon_state.h"

const char* root_device = "/dev/hda1";
const char* alternate_root = "/dev/hda2";
const char* initrd_name = nullptr;
volatile sig_atomic_t hup_pending = 0;
int reboot_requests = 0;

void system_reboot() { reboot_requests++; }
