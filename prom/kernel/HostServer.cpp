// "HostServer": answers whether an IPv4 address belongs to this host.
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"
#include <string.h>

namespace {
constexpr unsigned interfaceConfigurationRequest = 0x8912;
constexpr int interfaceEntrySize = 32;
constexpr int interfaceListSize = 320;
constexpr int entryAddressOffset = 20;

struct InterfaceConfiguration {
    int length;
    void* buffer;
};

int isLocalAddress(int* request) {
    uint32_t wanted;
    if (!parseDottedAddress(reinterpret_cast<const char*>(request[1]), reinterpret_cast<uint8_t*>(&wanted)))
        return -1;
    int s = KoralDriverSocket_socket(2, 2, 0);
    if (s < 0)
        return -1;
    uint8_t list[interfaceListSize];
    InterfaceConfiguration configuration = {interfaceListSize, list};
    int result = KoralDriverSocket_ioctl(s, interfaceConfigurationRequest, &configuration);
    KoralDriverSocket_close(s);
    if (result < 0)
        return -1;
    int length = configuration.length;
    if (length < 0 || length > interfaceListSize)
        length = interfaceListSize;
    request[2] = 0;
    for (int entry = 0; entry + interfaceEntrySize <= length; entry += interfaceEntrySize) {
        uint32_t address;
        memcpy(&address, list + entry + entryAddressOffset, 4);
        if (address == wanted)
            request[2] = 1;
    }
    return 0;
}
}  // namespace

namespace HostDriver {
int control(int, unsigned, void* argument) {
    auto* request = static_cast<int*>(argument);
    switch (request[0]) {
    case 0:
    case 1:
    case 3:
        return -1;
    case 2:
        return isLocalAddress(request);
    default:
        return 0;
    }
}

KoralDriver record;

void publish(PromInterface*) {
    record.driverName = "HostServer";
    record.control = control;
    Koral_driverPublish(&record);
}

PromKernelPublish publishRecord PROM_PUBLISH_AT(PublishOrder::HostServer)(publish);
}  // namespace HostDriver
