/*
 * Turns the tap choices from the command line into Ethernet ports on one shared interrupt line.
 * configure() only stores the choices; the publish record later creates a port for each, in order,
 * and installs the handler. Until then port() answers null.
 */
#include "platform/hosted/prom/TapPorts.h"
#include <string.h>
#include "platform/hosted/TapEthernet.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace TapPorts {
namespace {

std::vector<PortChoice> wanted;
std::vector<TapEthernet*> ports;

void pollPorts() {
    // The line does not tell which port raised it, so every port is polled.
    for (TapEthernet* port : ports)
        port->poll();
}

void publishPorts(PromInterface* area) {
    Koral_driverInitialize(area);
    for (const PortChoice& choice : wanted)
        ports.push_back(new TapEthernet(choice.tap.c_str(), choice.mac, int(interruptLine)));
    if (!ports.empty())
        Koral_driverInstallCTrapHandler(reinterpret_cast<void*>(pollPorts), interruptLine);
}

PromKernelPublish tapPortsRecord PROM_PUBLISH_AT(PublishOrder::TulipEthernet)(publishPorts);

}  // namespace

bool parse(const char* text, unsigned index, PortChoice* choice) {
    const char* comma = strchr(text, ',');
    choice->tap.assign(text, comma ? size_t(comma - text) : strlen(text));
    // The limit leaves room for the terminator in a 16-byte interface name, so 15 characters is
    // the longest accepted.
    if (choice->tap.empty() || choice->tap.size() >= 16)
        return false;
    if (!comma) {
        // Index 0 gives 02:00:00:00:00:01 and index 1 ends in 02, which keeps the default
        // addresses of neighbouring ports distinct.
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, uint8_t(index + 1)};
        memcpy(choice->mac, mac, 6);
        return true;
    }
    return parseMac(comma + 1, choice->mac);
}

void configure(const std::vector<PortChoice>& choices) { wanted = choices; }

TapEthernet* port(unsigned n) { return n < ports.size() ? ports[n] : nullptr; }

}  // namespace TapPorts
