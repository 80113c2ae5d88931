// The unit's factory configuration, put into sysconfig when the area is
// created and whenever the stored configuration is replaced.
#pragma once

// Build settings (see rack/lib/CMakeLists.txt).
#ifndef RACK_DEFAULT_NAME
#define RACK_DEFAULT_NAME "ZTK"
#endif
#ifndef RACK_DEFAULT_CONTACT
#define RACK_DEFAULT_CONTACT "Zetrak Service <support@zetrak.test>"
#endif
#ifndef RACK_DEFAULT_LOCATION
#define RACK_DEFAULT_LOCATION "Zetrak"
#endif
#ifndef RACK_DEFAULT_READ_COMMUNITY
#define RACK_DEFAULT_READ_COMMUNITY "vortex"
#endif
#ifndef RACK_DEFAULT_WRITE_COMMUNITY
#define RACK_DEFAULT_WRITE_COMMUNITY "tamblor"
#endif

// The door-opener time that the configuration file's reader falls back to.
enum { DEFAULT_OPENER_TIME = 3 };

// Fills config_memory (and the filter results and message ring of
// status_memory) under the configuration lock. A non-zero network_reset
// also puts the network into BOOTP mode. Exits with status 1 when the lock
// cannot be taken or released.
void init_config_defaults(int network_reset);
