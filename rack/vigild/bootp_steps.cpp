// BOOTP request and reply steps of the main loop.
#include "rack/vigild/bootp_steps.h"

#include <stdlib.h>
#include <string.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network.h"
#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/start_time.h"
#include "rack/vigild/bootp_client.h"
#include "rack/vigild/command_runner.h"
#include "rack/vigild/network_setup.h"
#include "rack/vigild/snmp/snmp_agent.h"

namespace {

// Gives the main loop its two BOOTP steps, tied together by bootp_xid. While the configuration has
// no address and BOOTP is on, the request step broadcasts at growing intervals. The reply step
// takes a matching answer, stores it under the configuration lock and sets up routes, network and
// SNMP agent from it. An address of four zero bytes means "none yet", and storing one is what ends
// the requests.
bool address_unset(const uint8_t* address) {
    static const uint8_t zero[4] = {0, 0, 0, 0};
    return memcmp(address, zero, 4) == 0;
}

int run_route(char* const argv[]) { return run_command("/sbin/route", argv); }

}  // namespace

void bootp_request_step(int bootp_socket) {
    sysconfig& config = *config_memory;
    if (!address_unset(config.ip_address) || config.bootp == 0)
        return;
    uint32_t now = static_cast<uint32_t>(rack_now());
    // After the clock is set back a request goes out at once, and the timing restarts from the new
    // time.
    bool clock_set_back = now < bootp_last_request;
    if (!clock_set_back && now - bootp_last_request <= bootp_interval)
        return;
    // A failed send leaves 0 here, which makes the reply step refuse whatever arrives until a
    // later request succeeds.
    bootp_xid = bootp_send_request(bootp_socket, 0, starttime, "eth0");
    if (bootp_xid == 0)
        log_console("Failed to send bootp packet");
    // Set after a failure as well, so failed sends are retried at the same pace.
    bootp_last_request = now;
    // Doubles up to 60 and adds 0 to 4 seconds, so that units drift apart: 23 gives 46 to 50, and
    // 40 gives 60 to 64.
    bootp_interval *= 2;
    if (bootp_interval > 60)
        bootp_interval = 60;
    bootp_interval += static_cast<uint32_t>(rand() % 5);
}

void bootp_reply_step(int bootp_socket) {
    sysconfig& config = *config_memory;
    uint8_t address[4];
    uint8_t netmask[4];
    uint8_t router[4];
    // The parser leaves these alone when the reply lacks the options, so the configured values
    // survive.
    memcpy(netmask, config.netmask, 4);
    memcpy(router, config.gateway, 4);
    if (bootp_receive_reply(bootp_socket, bootp_xid, address, netmask, router) != 0)
        return;
    // Without the lock this reply is lost, since its datagram has already been read.
    if (!lock_get(config_memory, 5))
        return;
    // Tested under the lock, so a second reply cannot replace an address that is already set.
    if (address_unset(config.ip_address)) {
        memcpy(config.ip_address, address, 4);
        memcpy(config.netmask, netmask, 4);
        memcpy(config.gateway, router, 4);
        // Broadcast is the address with all host bits set: a last byte of 20 under mask byte 192
        // gives 20 | 63 = 63.
        uint8_t inverse[4];
        memcpy(inverse, netmask, 4);
        addr_not(inverse);
        addr_or(address, inverse, config.broadcast_address);

        // Writable arrays, because argv takes non-const pointers. The width of 8 just holds
        // "default" and its terminator.
        char route_del[][8] = {"route", "del", "default", "dev", "eth0"};
        char* del_argv[] = {route_del[0], route_del[1], route_del[2], route_del[3], route_del[4], nullptr};
        // The result is ignored, as there may be no default route to delete.
        run_route(del_argv);
        configure_network();
        char route_host[][16] = {"route", "add", "-host", "255.255.255.255", "dev", "eth0"};
        char* host_argv[] = {route_host[0], route_host[1], route_host[2], route_host[3], route_host[4],
                             route_host[5], nullptr};
        if (run_route(host_argv) != 0)
            log_console("..failed to set broadcast route");
        // The traps' agent address follows the new address.
        snmp_agent_init();
    }
    // The lock stays held through the route commands and the agent's restart, so others wanting it
    // wait for them.
    lock_release(config_memory);
}
