// libFuzzer target: the daemon's TFTP client in its two transfer machines,
// fed datagrams from a server on the loopback of a network namespace of its
// own, with tmpfs on /var and /mnt in a mount namespace of its own (the
// configuration download writes /var/conf, the update stages on /mnt).
// Input: a byte choosing the transfer (0 update get, 1 configuration get,
// 2 configuration put), then steps, each an opcode byte and operands:
//   0 length bytes   a datagram from the server's transfer port
//   1 length bytes   a datagram from another port of the server
//   2 seconds        time passes (the idle and total limits)
// The update is started as the daemon would have after formatting and
// mounting the alternate root: its request is sent from here. Without the
// right to make namespaces (not root) it exits with 77, a skip.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "prom/boot/tests/fuzz/StepReader.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/config_defaults.h"
#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"
#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/transfer_steps.h"
#include "rack/vigild/update_signature.h"
#include "rack/vigild/update_unpack.h"

namespace {

enum Transfer { UpdateGet = 0, ConfigGet = 1, ConfigPut = 2 };
constexpr uint16_t server_port = TFTP_PORT, other_port = 4069;
constexpr int skip_status = 77;

sysconfig config_area;
sysstat status_area;

void must(bool ok, const char* what) {
    if (!ok) {
        perror(what);
        exit(1);
    }
}

void loopback_up() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    strcpy(request.ifr_name, "lo");
    must(fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0, "lo");
    request.ifr_flags |= IFF_UP;
    must(ioctl(fd, SIOCSIFFLAGS, &request) == 0, "lo up");
    close(fd);
}

void fresh_tmpfs(const char* path) {
    umount2(path, MNT_DETACH);
    must(mount("tmpfs", path, "tmpfs", 0, "size=8m") == 0, path);
}

// The stored configuration that a put sends (a download replaces it).
void store_configuration() {
    init_config_defaults(1);
    gzFile out = gzopen(CONFIG_FILE, "wb");
    must(out != nullptr, CONFIG_FILE);
    for (int line = 0; line < 60; line++)
        gzprintf(out, "# line %d of a stored configuration\n", line);
    gzclose(out);
}

int udp_socket(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    must(fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0, "server socket");
    return fd;
}

// Sends from `from` to the machine's socket.
void send_to(int from, const transfer_machine& machine, const std::vector<uint8_t>& bytes) {
    sockaddr_in client{};
    socklen_t length = sizeof client;
    if (machine.socket < 0 || getsockname(machine.socket, reinterpret_cast<sockaddr*>(&client), &length) != 0)
        return;
    client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(from, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
}

void request(transfer_record& record, int32_t state) {
    memset(&record, 0, sizeof record);
    strcpy(record.file_name, "rack.cfg");
    uint8_t loopback[4] = {127, 0, 0, 1};
    memcpy(record.server, loopback, 4);
    record.state = state;
}

void start_update(uint32_t now) {
    transfer_record& record = status_memory->update_transfer;
    request(record, TRANSFER_GET_RUNNING);
    if (update_stage_open(UPDATE_ROOT) != 0)
        return;
    update_machine = transfer_machine{};
    update_machine.socket = tftp_open();
    update_machine.server.sin_family = AF_INET;
    update_machine.server.sin_port = htons(TFTP_PORT);
    memcpy(&update_machine.server.sin_addr, record.server, 4);
    update_machine.start_time = update_machine.last_activity = now;
    uint8_t packet[TFTP_PACKET_SIZE];
    tftp_request(update_machine.socket, &update_machine.server, packet, sizeof packet, "update.bin", TFTP_RRQ,
                 TFTP_MODE_OCTET);
}

// Ends whatever the input left running, so the next one starts from nothing.
void finish(int server, int other) {
    for (transfer_machine* machine : {&update_machine, &config_machine}) {
        if (machine->socket >= 0)
            tftp_close(machine->socket);
        free(machine->image);
        *machine = transfer_machine{};
    }
    if (config_tmp_stream) {
        gzclose(config_tmp_stream);
        config_tmp_stream = nullptr;
    }
    remove_config_tmp();
    update_stage_reset();
    update_unpack(nullptr, 0, 0, nullptr, nullptr);
    close(server);
    close(other);
}

void no_sleep(unsigned) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    console_device = "/dev/null";
    rack_sleep_source = no_sleep;
    lock_pause = [](unsigned) {};
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        perror("namespaces (run as root)");
        exit(skip_status);
    }
    must(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");
    loopback_up();
    fresh_tmpfs("/var");
    must(mkdir("/var/conf", 0755) == 0, "/var/conf");
    config_memory = &config_area;
    status_memory = &status_area;
    update_key_path = UPDATE_FUZZ_KEY;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    fresh_tmpfs(UPDATE_ROOT);
    memset(&status_area, 0, sizeof status_area);
    store_configuration();
    uint32_t now = 1000;
    int server = udp_socket(server_port), other = udp_socket(other_port);
    Transfer transfer = Transfer(data[0] % 3);
    transfer_machine& machine = transfer == UpdateGet ? update_machine : config_machine;
    if (transfer == UpdateGet) {
        start_update(now);
    } else {
        request(status_memory->config_transfer, transfer == ConfigPut ? TRANSFER_PUT_REQUESTED : TRANSFER_GET_REQUESTED);
        start_transfers(now);
    }
    StepReader in(data + 1, size - 1);
    while (in.more()) {
        switch (in.byte() % 3) {
        case 0: send_to(server, machine, in.bytes()); break;
        case 1: send_to(other, machine, in.bytes()); break;
        case 2: now += in.byte(); break;
        }
        if (machine.socket >= 0)
            transfer == UpdateGet ? update_packet(now) : config_packet(now);
        transfer_timeouts(now);
    }
    finish(server, other);
    return 0;
}
