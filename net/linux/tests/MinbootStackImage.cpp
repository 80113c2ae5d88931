// Test images only: a driver that sets up "eth0" of minboot's stack once the
// drivers have started, by ioctls on a raw socket through "sockDrv", as a
// client of the stack would: SIOCSIFADEV, address, mask, the network route.
// The address and mask come from STACK_IMAGE_ADDRESS and STACK_IMAGE_MASK
// (four bytes each).
#include <string.h>
#include "net/linux/include/netdevice.h"
#include "net/linux/include/route.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/SockOps.h"
#include "prom/driverapi/StartSignalDriver.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
KoralDriver setupDriver;
sock_ops ops;
const uint8_t address[4] = {STACK_IMAGE_ADDRESS};
const uint8_t mask[4] = {STACK_IMAGE_MASK};

int setAddress(int s, unsigned command, const uint8_t* value) {
    ifreq ifr{};
    strcpy(ifr.ifr_ifrn.ifrn_name, "eth0");
    ifr.ifr_ifru.ifru_addr.sa_family = 2;
    memcpy(ifr.ifr_ifru.ifru_addr.sa_data + 2, value, 4);
    return ops.ioctl(s, command, &ifr);
}

void setUp(void*) {
    KoralDriver* sockDrv = Koral_driverLookup("sockDrv");
    if (!sockDrv || sockDrv->open(1, &ops, nullptr, nullptr) < 0) {
        Koral_driverPrintf("STACKSETUP: no sockDrv\n");
        return;
    }
    int s = ops.socket(2, 3, 255);
    int added = ops.ioctl(s, SIOCSIFADEV, const_cast<char*>("eth0"));
    int addressed = setAddress(s, SIOCSIFADDR, address);
    int masked = setAddress(s, SIOCSIFNETMASK, mask);
    rtentry rt{};
    rt.rt_dst.sin_family = rt.rt_genmask.sin_family = 2;
    for (int i = 0; i < 4; ++i)
        reinterpret_cast<uint8_t*>(&rt.rt_dst.sin_addr)[i] = uint8_t(address[i] & mask[i]);
    memcpy(&rt.rt_genmask.sin_addr, mask, 4);
    rt.rt_flags = RTF_UP;
    rt.rt_dev = const_cast<char*>("eth0");
    int routed = ops.ioctl(s, SIOCADDRT, &rt);
    Koral_driverPrintf("STACKSETUP: eth0 %d.%d.%d.%d add %d address %d mask %d route %d\n", address[0], address[1],
                       address[2], address[3], added, addressed, masked, routed);
}

void publish(PromInterface*) {
    publishStartSignalDriver<setUp>(setupDriver, "StackSetup");
}

PromKernelPublish setupRecord PROM_PUBLISH_AT(PublishOrder::EthernetGlue)(publish);
}  // namespace
