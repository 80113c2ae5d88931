/*
 * Spreads one trap per interrupt line over the ports sharing it. A trap entry gets no argument, so
 * a separate function is instantiated for each line and walks that line's row of served;
 * ethServeLine edits the rows.
 */
#include "prom/ether/EthTrapLine.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthDevice.h"

namespace {
constexpr unsigned portsPerLine = 2 * ethUnits;  // both drivers' ports on one line
EthDevice* served[ethTrapLines][portsPerLine];

template <int Line>
void lineEntry() {
    // A shared line does not tell which port raised it, so each port in the row is asked.
    for (EthDevice* dev : served[Line])
        if (dev)
            dev->irq();
}
void (*const lineEntries[ethTrapLines])() = {
    lineEntry<0>, lineEntry<1>, lineEntry<2>,  lineEntry<3>,  lineEntry<4>,  lineEntry<5>,  lineEntry<6>,  lineEntry<7>,
    lineEntry<8>, lineEntry<9>, lineEntry<10>, lineEntry<11>, lineEntry<12>, lineEntry<13>, lineEntry<14>, lineEntry<15>};
}  // namespace

void ethServeLine(unsigned line, EthDevice* dev, bool serve) {
    if (line >= ethTrapLines)
        return;
    EthDevice** free = nullptr;
    // The whole row is searched before a free slot is used; otherwise a port in a later slot could
    // be entered twice.
    for (EthDevice*& slot : served[line]) {
        if (slot == dev) {
            if (!serve)
                slot = nullptr;
            serve = false;  // already served
        } else if (!slot && !free) {
            free = &slot;
        }
    }
    // The slot is filled before the entry is installed, so the first interrupt already finds the
    // port.
    if (serve && free) {
        *free = dev;
        Koral_driverInstallCTrapHandler(reinterpret_cast<void*>(lineEntries[line]), line);
    }
}

void ethTrapLinesReset() {
    for (auto& line : served)
        for (EthDevice*& slot : line)
            slot = nullptr;
}
