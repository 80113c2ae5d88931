// A build's network loader: the loadable PROM comes by TFTP from the server
// BOOTP named, and the loader's driver hook runs at start-up.
#include "prom/boot/PendlPromLoader.h"
#include "prom/kernel/StartupSteps.h"

namespace {
void loadByTftp() { PendlPromLoader::load(); }

struct InstallLoader {
    InstallLoader() {
        loadableImageLoader = loadByTftp;
        loaderDriverHook = PendlPromLoader::loadDrivers;
    }
} installLoader;
}  // namespace
