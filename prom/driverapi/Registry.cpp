// Publishing drivers by name and finding them again.
#include "prom/driverapi/KoralDriverApi.h"
#include <string.h>

namespace {
// Null until Koral_driverInitialize; publishing, lookup and the table wrappers depend on it.
PromInterface* promArea;
}

extern "C" {

int Koral_driverInitialize(PromInterface* area) {
    promArea = area;
    return 1;
}

PromInterface* Koral_getPromInterface() { return promArea; }

int Koral_driverPublish(KoralDriver* driver) {
    // Keeps the low 16 bits and sets the upper half to 1: 0xABCD1234 becomes 0x00011234.
    driver->supervisorData = (driver->supervisorData & 0xFFFF) | 0x10000;
    // Pointing at the link rather than the record lets the head and a later next field be replaced
    // by the same code.
    KoralDriver** link = &promArea->deviceDrivers;
    for (; *link; link = &(*link)->next) {
        KoralDriver* old = *link;
        if (old->driverName && driver->driverName && strcmp(old->driverName, driver->driverName) == 0) {
            // The new record inherits the successor of the old one and so takes over its place in
            // the list.
            driver->next = old->next;
            *link = driver;
            break;
        }
    }
    // Null only if the loop reached the end without a match; after a replacement the link holds
    // the driver. A new name goes to the front.
    if (!*link) {
        driver->next = promArea->deviceDrivers;
        promArea->deviceDrivers = driver;
    }
    // Prints through the kernel table, so osCalls must be filled before the first driver is
    // published.
    Koral_driverPrintf("Driver %s published\n", driver->driverName);
    return 0;
}

KoralDriver* Koral_driverLookup(const char* name) {
    for (KoralDriver* d = promArea->deviceDrivers; d; d = d->next)
        if (d->driverName && strcmp(d->driverName, name) == 0)
            return d;
    return nullptr;
}
}
