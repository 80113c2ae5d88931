// Creation and attach of the two shared areas, keyed by ftok on the
// daemon's program path.
#pragma once
#include <stddef.h>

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

// The clients' side: attaches an existing area; null when it is missing.
void* attach_shared_area(int key_id, size_t size);
