// Creation and attach of the two shared areas, keyed by ftok on the
// daemon's program path.
#pragma once
#include <stddef.h>
#include <stdlib.h>

#include "rack/lib/sysconfig.h"
#include "rack/lib/sysstat.h"

#define VIGILD_KEY_PATH "/bin/vigild"
enum { SYSCONFIG_KEY_ID = 'C', SYSSTAT_KEY_ID = 'T' };

// The areas as this process sees them; null until attached.
extern sysconfig* config_memory;
extern sysstat* status_memory;

// The daemon's side: creates the area exclusively (mode 0600) and attaches
// it. attach_status_memory exits with status 1 on any failure;
// attach_config_memory logs its failure and exits with status 1, and fills
// a new area with the defaults (`network_reset` passed on).
void attach_status_memory();
void attach_config_memory(int network_reset);
// Detach, and remove what this process created.
void destroy_config_memory();
void destroy_status_memory();

// The clients' side: attaches an existing area of at least `size` bytes;
// null when it is missing. `failure`, when given, names the step that
// failed and its errno.
enum shared_attach_step { ATTACH_OK, ATTACH_KEY, ATTACH_ID, ATTACH_ADDRESS };
struct shared_attach_failure {
    shared_attach_step step;
    int error;
};
void* attach_shared_area(int key_id, size_t size, shared_attach_failure* failure = nullptr);

// The clients' attach of console, lcdmenu and aux ('C' first): sets
// config_memory or status_memory. On failure logs the step's console line
// ("Can't get config key", "Can't get stat key", "Can't create config
// memory %s", "Can't attach to config memory %s") and ends the process
// with `end_process`(1): exit, or _exit for aux.
sysconfig* join_config_memory(void (*end_process)(int) = exit);
sysstat* join_status_memory(void (*end_process)(int) = exit);
