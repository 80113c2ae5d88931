// Interface and route requests (SIOCxIFxxx, SIOCADDRT/SIOCDELRT) as the
// network set-up makes them.
#include "rack/vigild/network_setup.h"

#include <errno.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rack/lib/shared_areas.h"

int default_route_set = 0;
uint8_t saved_gateway[4] = {0, 0, 0, 0};

namespace {

// Builds the address in a local sockaddr_in and copies it over the generic sockaddr, which has the
// same size.
void put_address(sockaddr* target, const uint8_t* address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = 0;
    memcpy(&in.sin_addr, address, 4);
    memcpy(target, &in, sizeof in);
}

void name_request(ifreq* request, const char* interface_name) {
    memset(request, 0, sizeof *request);
    // At most IFNAMSIZ - 1 bytes are copied into the zeroed request, so the name is always
    // terminated.
    strncpy(request->ifr_name, interface_name, IFNAMSIZ - 1);
}

// One address request (SIOCSIFADDR, SIOCSIFBRDADDR, SIOCSIFNETMASK): 0 or -1.
int set_interface_address(int sock, const char* interface_name, unsigned long request_code, const uint8_t* address) {
    ifreq request;
    name_request(&request, interface_name);
    put_address(&request.ifr_addr, address);
    return ioctl(sock, request_code, &request) < 0 ? -1 : 0;
}

int set_interface_flags(int sock, const char* interface_name, int flags) {
    ifreq request;
    name_request(&request, interface_name);
    request.ifr_flags = static_cast<short>(flags);
    return ioctl(sock, SIOCSIFFLAGS, &request) < 0 ? -1 : 0;
}

// Common body of route_add and route_delete, which differ only in the request code. The socket
// serves only to carry the ioctl.
int route_request(unsigned long request_code, const uint8_t* destination, const uint8_t* genmask,
                  const uint8_t* gateway, int flags, int metric, const char* device) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        return -1;
    rtentry route{};
    put_address(&route.rt_dst, destination);
    put_address(&route.rt_gateway, gateway);
    put_address(&route.rt_genmask, genmask);
    route.rt_flags = static_cast<unsigned short>(flags);
    route.rt_metric = static_cast<short>(metric);
    // rt_dev is a pointer, so this buffer has to live until the ioctl is done. Without a device
    // rt_dev stays null and the kernel picks the interface from the gateway.
    char device_name[IFNAMSIZ] = {};
    if (device) {
        strncpy(device_name, device, IFNAMSIZ - 1);
        route.rt_dev = device_name;
    }
    int result = ioctl(sock, request_code, &route) < 0 ? -1 : 0;
    close(sock);
    return result;
}

// "lo" with its fixed addresses, only when it is down. 0 or -1.
int configure_loopback(int sock) {
    ifreq request;
    name_request(&request, "lo");
    // EADDRNOTAVAIL only means that "lo" has no address yet, which is what the steps below put
    // right.
    if (ioctl(sock, SIOCGIFADDR, &request) < 0 && errno != EADDRNOTAVAIL)
        return -1;
    int flags = interface_flags_get("lo");
    if (flags == -1)
        return -1;
    // An interface that is already up is left as it is; its addresses are not compared.
    if (flags & INTERFACE_UP)
        return 0;
    static const uint8_t address[4] = {127, 0, 0, 1};
    static const uint8_t broadcast[4] = {127, 255, 255, 255};
    static const uint8_t netmask[4] = {255, 0, 0, 0};
    // The address goes first because setting it makes the kernel put in a default netmask and
    // broadcast address, which the next two requests then replace.
    if (set_interface_address(sock, "lo", SIOCSIFADDR, address) < 0 ||
        set_interface_address(sock, "lo", SIOCSIFBRDADDR, broadcast) < 0 ||
        set_interface_address(sock, "lo", SIOCSIFNETMASK, netmask) < 0)
        return -1;
    return set_interface_flags(sock, "lo", INTERFACE_UP | INTERFACE_BROADCAST | INTERFACE_LOOPBACK | INTERFACE_RUNNING);
}

// Sets the configured addresses on eth0, address first for the same reason as on "lo", and then
// its flags. A failure up to the reading of the flags returns -1 and leaves the flags unchanged.
int configure_ethernet(int sock, const sysconfig& config) {
    if (set_interface_address(sock, "eth0", SIOCSIFADDR, config.ip_address) < 0 ||
        set_interface_address(sock, "eth0", SIOCSIFNETMASK, config.netmask) < 0 ||
        set_interface_address(sock, "eth0", SIOCSIFBRDADDR, config.broadcast_address) < 0 ||
        interface_flags_get("eth0") == -1)
        return -1;
    // Any state other than 1 leaves INTERFACE_UP out, which takes the interface down.
    int flags = config.interface_state == 1 ? INTERFACE_UP | INTERFACE_BROADCAST | INTERFACE_RUNNING
                                            : INTERFACE_BROADCAST;
    set_interface_flags(sock, "eth0", flags);
    return 0;
}

}  // namespace

int interface_flags_get(const char* interface_name) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        return -1;
    ifreq request;
    name_request(&request, interface_name);
    int result = ioctl(sock, SIOCGIFFLAGS, &request);
    close(sock);
    return result < 0 ? -1 : static_cast<int>(request.ifr_flags);
}

int route_add(const uint8_t* destination, const uint8_t* genmask, const uint8_t* gateway, int flags, int metric,
              const char* device) {
    return route_request(SIOCADDRT, destination, genmask, gateway, flags, metric, device);
}

int route_delete(const uint8_t* destination, const uint8_t* genmask, const uint8_t* gateway, int flags,
                 int metric, const char* device) {
    return route_request(SIOCDELRT, destination, genmask, gateway, flags, metric, device);
}

// Works in a fixed order: old default route out, interfaces, local network route, new default
// route. The routes come last because they need eth0 with its address.
int configure_network() {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        return 0;
    static const uint8_t any[4] = {0, 0, 0, 0};
    // Uses the saved gateway because the configuration may already hold a new one. If the deletion
    // fails, the flag stays set.
    if (default_route_set && route_delete(any, any, saved_gateway, ROUTE_UP | ROUTE_GATEWAY, 1, nullptr) == 0)
        default_route_set = 0;

    const sysconfig& config = *config_memory;
    if (configure_loopback(sock) < 0 || configure_ethernet(sock, config) < 0) {
        close(sock);
        return 0;
    }
    uint8_t network[4];
    for (int i = 0; i < 4; ++i)
        network[i] = config.ip_address[i] & config.netmask[i];
    // Without ROUTE_GATEWAY the network counts as directly reachable on eth0. It goes in before
    // the default route, whose gateway the kernel accepts only when it can reach it.
    route_add(network, config.netmask, config.ip_address, ROUTE_UP, 1, "eth0");
    if (route_add(any, any, config.gateway, ROUTE_UP | ROUTE_GATEWAY, 1, nullptr) == 0) {
        // Recorded only on success, so that the next call deletes exactly the route that was added
        // here.
        default_route_set = 1;
        memcpy(saved_gateway, config.gateway, 4);
    }
    close(sock);
    return 1;
}
