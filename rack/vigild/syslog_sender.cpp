/*
 * Sends log texts as UDP syslog datagrams to the destinations in the shared configuration. Once
 * installed, send_network_log is called through log_message_sender, reads the destinations afresh
 * for each message and has send_syslog build and send one datagram apiece. Failures are printed on
 * standard output, since logging them would lead back into this sender.
 */
#include "rack/vigild/syslog_sender.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "rack/lib/network_log.h"
#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"

namespace {

const char module_name[] = "logger";

}  // namespace

size_t format_syslog(char* datagram, int severity, int facility, const char* text) {
    // Facility 5 and severity 2 give 5 * 8 + 2 = 42, "<42>". The 8 bytes have room for priorities
    // of up to five digits.
    int length = snprintf(datagram, 8, "<%d>", facility * 8 + severity);
    time_t now = rack_now();
    char stamp[32];
    // A time past the year 9999 has no ctime text.
    if (!ctime_r(&now, stamp))
        memcpy(stamp, "??? ??? ?? ??:??:?? ", 21);
    // ctime_r gives "Www Mmm dd hh:mm:ss yyyy"; skipping 4 characters and taking 16 leaves the
    // date, the time and the blank before the text.
    memcpy(datagram + length, stamp + 4, 16);
    length += 16;
    size_t text_length = strnlen(text, SYSLOG_TEXT_MAX);
    memcpy(datagram + length, text, text_length);
    length += (int)text_length;
    datagram[length++] = '\0';
    return (size_t)length;
}

int send_syslog(int severity, int facility, const uint8_t address[4], const char* text) {
    char datagram[SYSLOG_DATAGRAM_MAX];
    size_t length = format_syslog(datagram, severity, facility, text);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        printf("%s %d: can't open syslog socket %s\n", module_name, __LINE__, strerror(errno));
        fflush(stdout);
        return -1;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(SYSLOG_PORT);
    memcpy(&destination.sin_addr, address, 4);
    ssize_t sent = sendto(fd, datagram, length, 0, reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    // close may change errno, so the send's error is kept for the message.
    int saved = errno;
    close(fd);
    if (sent != (ssize_t)length) {
        printf("%s %d: can't send packet %s\n", module_name, __LINE__, strerror(saved));
        fflush(stdout);
        return -1;
    }
    return 0;
}

void send_network_log(const char* text) {
    const sysconfig* config = config_memory;
    if (!config)
        return;
    int32_t count = config->log_destination_count;
    // The count comes from shared memory and is held to the array's size; zero or a negative count
    // sends nothing.
    if (count > MAX_LOG_DESTINATIONS)
        count = MAX_LOG_DESTINATIONS;
    // The result is ignored so that one unreachable destination does not keep the message from the
    // next.
    for (int32_t i = 0; i < count; i++)
        send_syslog(SYSLOG_SEVERITY, SYSLOG_FACILITY, config->log_destinations[i], text);
}

void install_syslog_sender() { log_message_sender = send_network_log; }
