/*
 * Collects the unit's network and system queries: interface addresses and flags, board variants
 * told by MAC address, kernel tables, build date, version tag, watchdog and open descriptors.
 * Interface queries fill an ifreq by prepare_request and run an ioctl on a short-lived datagram
 * socket. Several functions return pointers to static buffers that the next call overwrites, so
 * callers must copy what they keep and not call them from several threads at once. Reports go to
 * standard output through print_out, some failures to the console log.
 */
#include "rack/lib/network.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rack/lib/console_log.h"

namespace {

constexpr int proc_line_length = 131;
constexpr int route_fields_parsed = 10;
constexpr size_t version_tag_length = 8;

uint8_t mac_record[6];
char mac_text[13];
char address_text[16];

// A datagram socket for interface ioctls; the failure is reported and the
// queries then fail on the bad descriptor.
int query_socket(int line) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        print_out("%s %d: can't get rawsocket\r\n", "network", line);
    return fd;
}

// Zeroing the request and copying at most IFNAMSIZ - 1 characters keeps the name terminated even
// when it is cut.
void prepare_request(struct ifreq* request, const char* interface_name) {
    memset(request, 0, sizeof *request);
    strncpy(request->ifr_name, interface_name, IFNAMSIZ - 1);
    request->ifr_addr.sa_family = AF_INET;
}

const char* request_address_text(const struct ifreq* request) {
    const struct sockaddr_in* address = reinterpret_cast<const struct sockaddr_in*>(&request->ifr_addr);
    return inet_ntoa(address->sin_addr);
}

// Joins three bytes, most significant first: 00 80 63 becomes 0x008063. It serves for the first
// half of a MAC address and for its serial half.
uint32_t prefix_of(const uint8_t* bytes) {
    return (uint32_t)bytes[0] << 16 | (uint32_t)bytes[1] << 8 | bytes[2];
}

bool listed(uint32_t serial, const uint32_t* table, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (table[i] == serial)
            return true;
    return false;
}

constexpr uint32_t variant_8063_serials[] = {
    0x861BC, 0x861BD, 0x861C0, 0x861C1, 0x861C2, 0x861C3, 0x861C7, 0x861C9, 0x861CB, 0x861CE,
    0x861D1, 0x861D3, 0x861D4, 0x861D5, 0x861D6, 0x861D7, 0x861DA, 0x861DB, 0x861DC, 0x861DE};
constexpr uint32_t variant_106c_serials[] = {5747, 6041, 6233, 6241, 6244, 6245, 6246, 6248,
                                             6249, 6251, 6252, 6253, 6254, 6255, 6256, 6257,
                                             6258, 6274};

}  // namespace

// The volatile asm keeps the compiler from dropping the loop. The delay depends on the processor's
// speed, so a count is no fixed time.
void delay_loop(unsigned count) {
    while (count) {
        __asm__ volatile("nop\n\tnop\n\tnop\n\tnop");
        count--;
    }
}

// Returns a static record of six bytes, or null when the query fails. A failed socket needs no
// check of its own, since the ioctl then fails on descriptor -1.
uint8_t* get_mac_address(const char* interface_name) {
    int fd = query_socket(__LINE__);
    struct ifreq request;
    prepare_request(&request, interface_name);
    if (ioctl(fd, SIOCGIFHWADDR, &request) < 0) {
        print_out("Can't get %s mac address %s", interface_name, strerror(errno));
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    memcpy(mac_record, request.ifr_hwaddr.sa_data, sizeof mac_record);
    close(fd);
    return mac_record;
}

char* get_mac_string() {
    const uint8_t* mac = get_mac_address("eth0");
    if (!mac) {
        // Twelve question marks take the place of the twelve hex digits, so the text has the same
        // length either way and the caller never gets null.
        strcpy(mac_text, "????????????");
        return mac_text;
    }
    snprintf(mac_text, sizeof mac_text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    return mac_text;
}

// The first path that opens decides the result. If that file holds fewer than 4 bytes the answer
// is 0 and later paths are not tried. The bytes are taken in the machine's own order.
uint32_t read_build_date_from(const char* const* paths, int count) {
    for (int i = 0; i < count; i++) {
        int fd = open(paths[i], O_RDONLY);
        if (fd < 0)
            continue;
        uint8_t bytes[4];
        ssize_t got = read(fd, bytes, sizeof bytes);
        close(fd);
        if (got < (ssize_t)sizeof bytes)
            return 0;
        uint32_t date;
        memcpy(&date, bytes, sizeof date);
        return date;
    }
    return 0;
}

uint32_t read_build_date() {
    static const char* const paths[] = {"/.date", "/initbd/.date"};
    return read_build_date_from(paths, 2);
}

int read_file_string(const char* path, char* buffer, int size) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        print_out("get string failed: %s\r\n", strerror(errno));
        return -1;
    }
    // Keeps one byte for the terminator, so longer files are cut at size - 1 bytes. A failed read
    // gives an empty string and still returns 0; -1 means the file did not open.
    ssize_t got = size > 1 ? read(fd, buffer, (size_t)size - 1) : 0;
    if (size > 0)
        buffer[got > 0 ? got : 0] = '\0';
    close(fd);
    return 0;
}

void addr_not(uint8_t* address) {
    for (int i = 0; i < 4; i++)
        address[i] = (uint8_t)~address[i];
}

int addr_and(const uint8_t* a, const uint8_t* b, uint8_t* result) {
    for (int i = 0; i < 4; i++)
        result[i] = a[i] & b[i];
    return 4;
}

void addr_or(const uint8_t* a, const uint8_t* b, uint8_t* result) {
    for (int i = 0; i < 4; i++)
        result[i] = a[i] | b[i];
}

// Pads each part to three digits, which makes the text 15 characters long and fills the 16-byte
// static buffer exactly. unformat_address takes the padding off again.
char* format_address(const uint8_t* address) {
    snprintf(address_text, sizeof address_text, "%03d.%03d.%03d.%03d", address[0], address[1],
             address[2], address[3]);
    return address_text;
}

char* unformat_address(char* text) {
    size_t kept = 0;
    for (size_t i = 0; text[i] != '\0'; i++) {
        char c = text[i];
        bool after_significant = kept > 0 && text[kept - 1] >= '1' && text[kept - 1] <= '9';
        char next = text[i + 1];
        if (c == '0' && !after_significant && next != '.' && next != '\0')
            continue;
        text[kept++] = c;
    }
    text[kept] = '\0';
    return text;
}

// Returns 1 or 0 by the serial ranges and single serials kept for each maker prefix. For
// 00:10:6c:00:15:e0 the serial is 0x15E0, or 5600, which lies in 5553 to 5630 and gives 1. Serial
// 5700 is in no range or list and gives 0, as does an unknown prefix.
int board_variant_of_mac(const uint8_t* mac) {
    uint32_t prefix = prefix_of(mac);
    uint32_t serial = prefix_of(mac + 3);
    switch (prefix) {
    case 0x008063:
        return serial > 0x8620B ||
               listed(serial, variant_8063_serials, sizeof variant_8063_serials / sizeof(uint32_t));
    case 0x00C029:
        return serial >= 0x10053A;
    case 0x00106C:
        return (serial >= 5553 && serial <= 5630) || serial >= 6308 ||
               listed(serial, variant_106c_serials, sizeof variant_106c_serials / sizeof(uint32_t));
    default:
        return 0;
    }
}

int board_variant_by_mac(const char* interface_name) {
    const uint8_t* mac = get_mac_address(interface_name);
    // An interface that cannot be queried counts as variant 0, the same answer as for an unlisted
    // board.
    return mac ? board_variant_of_mac(mac) : 0;
}

void show_interface(const char* interface_name) {
    struct query {
        unsigned long request;
        const char* label;
        const char* failure;
    };
    static const query address_queries[] = {
        {SIOCGIFADDR, "%s: %s", "Can't get %s address %s"},
        {SIOCGIFNETMASK, " netmask %s", "Can't get %s netmask %s"},
        {SIOCGIFBRDADDR, " broadcast %s", "Can't get %s bc-address %s"},
    };
    int fd = query_socket(__LINE__);
    struct ifreq request;
    for (size_t i = 0; i < sizeof address_queries / sizeof address_queries[0]; i++) {
        // The request is rebuilt for each query because the ioctl writes its answer into the same
        // union that holds the address.
        prepare_request(&request, interface_name);
        if (ioctl(fd, address_queries[i].request, &request) < 0) {
            print_out(address_queries[i].failure, interface_name, strerror(errno));
            prepare_request(&request, interface_name);
        }
        if (i == 0)
            print_out(address_queries[i].label, interface_name, request_address_text(&request));
        else
            print_out(address_queries[i].label, request_address_text(&request));
    }
    prepare_request(&request, interface_name);
    if (ioctl(fd, SIOCGIFFLAGS, &request) < 0) {
        print_out("Can't get interface flags %s", strerror(errno));
        request.ifr_flags = 0;
    }
    short flags = request.ifr_flags;
    // The masks are the kernel's interface flag bits. Flags 0x43 print as "UP RUNNING BROADCAST
    // NORMAL 67", and a failed query, taken as 0, as "DOWN STOPPED UNICAST NORMAL 0".
    print_out(" %s %s %s %s %d\r\n", flags & 0x1 ? "UP" : "DOWN", flags & 0x40 ? "RUNNING" : "STOPPED",
              flags & 0x2 ? "BROADCAST" : "UNICAST", flags & 0x8 ? "LOOPBACK" : "NORMAL", flags);
    if (fd >= 0)
        close(fd);
}

void show_proc_table(const char* path, proc_table_kind kind, const char* missing_message) {
    FILE* file = fopen(path, "r");
    if (!file) {
        print_out("%s", missing_message);
        return;
    }
    char line[proc_line_length + 1];
    int number = 0;
    // Lines longer than 131 characters arrive in several pieces, and each piece gets a number of
    // its own.
    while (fgets(line, sizeof line, file)) {
        print_out("%d: %s\r\n", ++number, line);
        if (kind != PROC_TABLE_ROUTE)
            continue;
        char name[32], destination[32], gateway[32], mask[32];
        unsigned short flags;
        int references, use, metric, mtu, window, irtt;
        int fields = sscanf(line, "%31s %31s %31s %hx %d %d %d %31s %d %d %d\n", name, destination,
                            gateway, &flags, &references, &use, &metric, mask, &mtu, &window, &irtt);
        // All 11 fields must convert. The table's heading line fails at the numeric columns and so
        // is not taken for a route.
        if (fields > route_fields_parsed) {
            struct in_addr address;
            // The kernel prints the address word as a hex number in host order, so parsing it
            // restores the network-order bytes: on a little-endian machine 0001A8C0 is
            // 192.168.1.0.
            address.s_addr = (in_addr_t)strtoul(destination, nullptr, 16);
            print_out("%16s %s \r\n", name, inet_ntoa(address));
        }
    }
    fclose(file);
}

void show_route_table() { show_proc_table("/proc/net/route", PROC_TABLE_ROUTE, "Can't get routing table\r\n"); }
void show_arp_table() { show_proc_table("/proc/net/arp", PROC_TABLE_PLAIN, "Can't get arp table\r\n"); }
void show_dev_table() { show_proc_table("/proc/net/dev", PROC_TABLE_PLAIN, "Can't get dev table\r\n"); }

// Picks the word after the marker, cut to 8 characters: "$Name: V1_2 $" gives "V1_2" and "$Name:
// release_10 $" gives "release_". Without the marker the word is taken from the start of the text.
// The result is a static buffer or a literal, so it must not be freed.
const char* get_version_tag(const char* keyword) {
    static char tag[version_tag_length + 1];
    static const char marker[] = "$Name: ";
    if (strlen(keyword) <= 6)
        return "None";
    const char* start = strstr(keyword, marker);
    start = start ? start + sizeof marker - 1 : keyword;
    size_t length = 0;
    while (length < version_tag_length && start[length] != '\0' && start[length] != ' ')
        length++;
    memcpy(tag, start, length);
    tag[length] = '\0';
    return tag;
}

// The caller owns the descriptor and passes it to watchdog_kick; -1 means the device did not open.
int watchdog_open() {
    int fd = open("/dev/watchdog", O_WRONLY);
    if (fd < 0)
        log_console("Can't open watchdog %s\r\n", strerror(errno));
    return fd;
}

// On Linux a write to the watchdog device restarts its countdown. The result is that of write, so
// 1 means the kick was accepted.
int watchdog_kick(int fd) { return (int)write(fd, "", 1); }

// Logs and counts the process's open descriptors. The one opendir uses for this listing is among
// them, so the count is one higher than before the call.
int list_open_fds() {
    DIR* directory = opendir("/proc/self/fd");
    if (!directory) {
        log_console("Failed to open /proc/self/fd");
        return -1;
    }
    int count = 0;
    while (struct dirent* entry = readdir(directory)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        log_console("Found %s", entry->d_name);
        count++;
    }
    if (closedir(directory) != 0) {
        log_console("Failed to close /proc/self/fd");
        return -1;
    }
    return count;
}
