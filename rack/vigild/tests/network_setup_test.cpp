// The network set-up and the BOOTP steps against Linux's own interfaces and
// routes, in a network namespace of this test process: eth0 is one end of
// a veth pair whose other end, peer0, plays the BOOTP server.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rack/snmp/koral_snmp.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/start_time.h"
#include "rack/lib/tests/virtual_clock.h"
#include "rack/vigild/bootp_client.h"
#include "rack/vigild/bootp_steps.h"
#include "rack/vigild/network_setup.h"

namespace {

// Backs config_memory while a test runs, so a test writes a setting here and reads back here what
// the code under test stored.
sysconfig config_area;

// Gives a command's standard output, or an empty string when it cannot be started; the exit status
// is ignored. A check that something is absent passes on empty text, so the tests also check that
// something is present in the same text.
std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    pclose(pipe);
    return text;
}

void set_address(uint8_t* field, const char* dotted) { inet_pton(AF_INET, dotted, field); }

// The process enters its own network namespace once for the suite and stays there; each test then
// builds the veth pair, fills config_area through configure(), runs the code and reads the
// kernel's state back with the ip program. What outlives a test, such as lo, the routes and the
// globals, has to be reset in SetUp or TearDown.
class NetworkSetup : public ::testing::Test {
protected:
    // The programs started by system() and popen() inherit the namespace, so ip acts on the same
    // interfaces as the code under test. The result is kept because the tests must not run in the
    // host's network.
    static void SetUpTestSuite() { in_namespace_ = unshare(CLONE_NEWNET) == 0; }
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs and so has the
        // same check.
        if (!in_namespace_)
            GTEST_SKIP() << "needs root for a network namespace";
        memset(&config_area, 0, sizeof config_area);
        config_memory = &config_area;
        // This global is not part of config_area; a 1 left by an earlier test would break the
        // tests that expect no default route.
        default_route_set = 0;
        ip("link add eth0 type veth peer name peer0");
        // A veth end has a carrier only while both ends are up, so peer0 has to be up before eth0
        // can pass frames.
        ip("link set peer0 up");
    }
    void TearDown() override {
        // Outside the private namespace the commands below would delete the host's own interface,
        // addresses and routes.
        if (!in_namespace_)
            return;
        // Deleting one end of the pair removes the other too. Failures are ignored here, as a test
        // may have left nothing to remove.
        system("ip link del eth0 >/dev/null 2>&1");
        // lo cannot be deleted like eth0, so it is emptied and taken down to give the next test
        // the state of a new namespace.
        system("ip addr flush dev lo >/dev/null 2>&1; ip link set lo down >/dev/null 2>&1");
        system("ip route flush table main >/dev/null 2>&1");
        config_memory = nullptr;
    }
    // ASSERT_EQ leaves only this helper: a failed command is reported as a fatal failure, but the
    // calling test goes on with its next line.
    static void ip(const std::string& arguments) {
        std::string command = "ip " + arguments + " >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
    static void configure(const char* address, const char* netmask, const char* broadcast, const char* gateway,
                          int state) {
        set_address(config_area.ip_address, address);
        set_address(config_area.netmask, netmask);
        set_address(config_area.broadcast_address, broadcast);
        set_address(config_area.gateway, gateway);
        config_area.interface_state = state;
    }
    // The tests search this JSON for neighbouring keys as one string, so they depend on ip's key
    // order and on its printing no blanks between them.
    static std::string addresses(const char* device) { return output_of(std::string("ip -j addr show dev ") + device); }
    static std::string routes() { return output_of("ip -j route show table main"); }
    static bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    static bool in_namespace_;
};
bool NetworkSetup::in_namespace_ = false;

TEST_F(NetworkSetup, InterfacesAndRoutes) {
    configure("192.168.5.7", "255.255.255.0", "192.168.5.255", "192.168.5.1", 1);
    EXPECT_EQ(configure_network(), 1);
    std::string lo = addresses("lo");
    EXPECT_TRUE(contains(lo, "\"local\":\"127.0.0.1\",\"prefixlen\":8")) << lo;
    EXPECT_TRUE(contains(lo, "\"UP\"")) << lo;
    std::string eth0 = addresses("eth0");
    EXPECT_TRUE(contains(eth0, "\"local\":\"192.168.5.7\",\"prefixlen\":24,\"broadcast\":\"192.168.5.255\"")) << eth0;
    EXPECT_TRUE(contains(eth0, "\"UP\"")) << eth0;
    std::string table = routes();
    EXPECT_TRUE(contains(table, "{\"dst\":\"default\",\"gateway\":\"192.168.5.1\",\"dev\":\"eth0\"")) << table;
    EXPECT_TRUE(contains(table, "{\"dst\":\"192.168.5.0/24\",\"dev\":\"eth0\"")) << table;
    EXPECT_EQ(default_route_set, 1);

    // A changed gateway replaces the default route.
    set_address(config_area.gateway, "192.168.5.254");
    // The second call finds lo, eth0 and a default route already set up, so it also shows that the
    // set-up can be repeated.
    EXPECT_EQ(configure_network(), 1);
    table = routes();
    EXPECT_TRUE(contains(table, "\"gateway\":\"192.168.5.254\"")) << table;
    EXPECT_FALSE(contains(table, "\"gateway\":\"192.168.5.1\"")) << table;
}

TEST_F(NetworkSetup, StateDownConfiguresAddressesButLeavesEth0Down) {
    // eth0 starts up, so finding it down afterwards shows that state 0 actively takes it down.
    ip("link set eth0 up");
    configure("10.1.2.3", "255.255.0.0", "10.1.255.255", "10.1.0.1", 0);
    EXPECT_EQ(configure_network(), 1);
    std::string eth0 = addresses("eth0");
    EXPECT_TRUE(contains(eth0, "\"local\":\"10.1.2.3\",\"prefixlen\":16,\"broadcast\":\"10.1.255.255\"")) << eth0;
    EXPECT_FALSE(contains(eth0, "\"UP\"")) << eth0;
    // One comparison checks that UP is clear and BROADCAST is set. The error value -1 has both
    // bits set and would fail as well.
    EXPECT_EQ(interface_flags_get("eth0") & (INTERFACE_UP | INTERFACE_BROADCAST), INTERFACE_BROADCAST);
    EXPECT_EQ(default_route_set, 0) << "no route through a down interface";
}

TEST_F(NetworkSetup, LoopbackAlreadyUpIsLeftAlone) {
    ip("link set lo up");
    ip("addr flush dev lo");
    ip("addr add 127.0.0.9/8 dev lo");
    configure("192.168.5.7", "255.255.255.0", "192.168.5.255", "192.168.5.1", 1);
    EXPECT_EQ(configure_network(), 1);
    std::string lo = addresses("lo");
    EXPECT_TRUE(contains(lo, "127.0.0.9")) << lo;
    EXPECT_FALSE(contains(lo, "127.0.0.1")) << lo;
}

TEST_F(NetworkSetup, MissingEth0FailsAndFlagsOfMissingInterface) {
    // This removes peer0 as well, which is why the end of the test creates the whole pair again.
    ip("link del eth0");
    configure("192.168.5.7", "255.255.255.0", "192.168.5.255", "192.168.5.1", 1);
    EXPECT_EQ(configure_network(), 0);
    EXPECT_EQ(interface_flags_get("eth0"), -1);
    EXPECT_EQ(default_route_set, 0);
    ip("link add eth0 type veth peer name peer0");
}

// The BOOTP server's side on peer0: a socket on port 67 bound to the device.
int server_socket() {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The length 6 is the five letters of peer0 and the zero byte. Bound to the device, the socket
    // sends its broadcast reply out of peer0, although the routes point to eth0.
    setsockopt(sock, SOL_SOCKET, SO_BINDTODEVICE, "peer0", 6);
    // Without this bound of 10 s a request that never arrives would hang the test; with it recv
    // fails and answer_request returns false.
    timeval bound = {10, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(BOOTP_SERVER_PORT);
    bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return sock;
}

// Answers the next request with 10.9.0.5, mask 255.255.0.0, router
// 10.9.0.1, to the limited broadcast as a server does for the broadcast flag.
bool answer_request(int server, std::vector<uint8_t>* request) {
    request->assign(BOOTP_MESSAGE_SIZE, 0);
    if (recv(server, request->data(), request->size(), 0) != BOOTP_MESSAGE_SIZE)
        return false;
    // Starting from a copy keeps the transaction number and the hardware address, by which a
    // client knows its own reply. The four bytes before the options, 236 to 239, also stay as the
    // request had them.
    std::vector<uint8_t> reply = *request;
    // Byte 0 is the operation, where 2 means reply, and bytes 16 to 19 are the address offered to
    // the client.
    reply[0] = 2;
    const uint8_t offered[4] = {10, 9, 0, 5};
    memcpy(&reply[16], offered, 4);
    // Each option is a tag, a length and the value: tag 1 with 4 bytes is the mask, tag 3 with 4
    // bytes the router, and 255 ends the list.
    const uint8_t options[] = {1, 4, 255, 255, 0, 0, 3, 4, 10, 9, 0, 1, 255};
    memcpy(&reply[240], options, sizeof options);
    sockaddr_in client{};
    client.sin_family = AF_INET;
    client.sin_port = htons(BOOTP_CLIENT_PORT);
    client.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return sendto(server, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client) ==
           BOOTP_MESSAGE_SIZE;
}

TEST_F(NetworkSetup, BootpRequestIntervalsAndReplyAppliedToTheNetwork) {
    VirtualClock clock;
    // These globals outlive a test, so all are set here. With both times equal to the clock, the
    // first step sees 0 s elapsed, and the step after advance(3) sends a request whose secs field
    // is 3.
    starttime = static_cast<uint32_t>(clock.now());
    bootp_last_request = starttime;
    bootp_interval = 0;
    bootp_xid = 0;
    // peer0 has no address: a frame from an address of this namespace would
    // arrive with a local source, which Linux drops.
    ip("link set eth0 address 00:80:63:aa:bb:cc");
    ip("link set eth0 up");
    ip("route add default dev eth0");
    config_area.bootp = 1;
    // The mask set here has 24 bits and the server's has 16, so the prefix length 16 found later
    // shows that the reply's mask replaced this one.
    configure("0.0.0.0", "255.255.255.0", "0.0.0.0", "0.0.0.0", 1);
    int client = bootp_open(0);
    ASSERT_GE(client, 0);
    int server = server_socket();
    ASSERT_GE(server, 0);

    bootp_request_step(client);
    EXPECT_EQ(bootp_xid, 0u) << "nothing before the first second has passed";
    clock.advance(3);
    bootp_request_step(client);
    ASSERT_NE(bootp_xid, 0u);
    EXPECT_LE(bootp_interval, 4u);
    std::vector<uint8_t> request;
    ASSERT_TRUE(answer_request(server, &request));
    // secs is a 16-bit field with the high byte first: 0 * 256 + 3.
    EXPECT_EQ(request[8] * 256 + request[9], 3) << "secs";
    EXPECT_EQ(request[10], 0x80) << "broadcast flag";
    const uint8_t mac[6] = {0x00, 0x80, 0x63, 0xaa, 0xbb, 0xcc};
    EXPECT_EQ(memcmp(&request[28], mac, 6), 0);

    bootp_reply_step(client);
    EXPECT_EQ(config_area.ip_address[0], 10);
    uint8_t expected_broadcast[4] = {10, 9, 255, 255};
    EXPECT_EQ(memcmp(config_area.broadcast_address, expected_broadcast, 4), 0);
    std::string eth0 = addresses("eth0");
    EXPECT_TRUE(contains(eth0, "\"local\":\"10.9.0.5\",\"prefixlen\":16")) << eth0;
    std::string table = routes();
    EXPECT_TRUE(contains(table, "{\"dst\":\"default\",\"gateway\":\"10.9.0.1\"")) << table;
    EXPECT_TRUE(contains(table, "{\"dst\":\"255.255.255.255\",\"dev\":\"eth0\"")) << table;
    EXPECT_EQ(snmp_config.own_address, htonl(0x0a090005)) << "traps' agent address";
    EXPECT_EQ(config_area.lock_pid, 0u) << "lock released";

    // Set back to 0.0.0.0 (as the console does), requests resume with the
    // interval reached; it doubles up to 60 s plus at most 4 s, and a clock
    // set back counts as passed.
    set_address(config_area.ip_address, "0.0.0.0");
    // Starts at 1 for the request answered above. Each pass moves the clock by a second, so a send
    // shows as a changed bootp_last_request.
    uint32_t sends = 1;
    for (int pass = 0; pass < 200; ++pass) {
        clock.advance(1);
        uint32_t last = bootp_last_request;
        bootp_request_step(client);
        if (bootp_last_request != last)
            ++sends;
    }
    EXPECT_GE(bootp_interval, 60u);
    EXPECT_LE(bootp_interval, 64u);
    EXPECT_GE(sends, 6u);
    // The loop covered only 200 s, so 1000 s back puts the clock before the last request.
    clock.set(clock.now() - 1000);
    uint32_t before = bootp_last_request;
    bootp_request_step(client);
    EXPECT_NE(bootp_last_request, before);

    // With an address no further request goes out.
    set_address(config_area.ip_address, "10.9.0.5");
    // 100 s is longer than the largest interval of 64 s, so only the address can be holding the
    // request back.
    clock.advance(100);
    before = bootp_last_request;
    bootp_request_step(client);
    EXPECT_EQ(bootp_last_request, before);
    close(client);
    close(server);
}

}  // namespace
