// The unit's network log for webcgi: each message goes as a syslog datagram
// to every LOGDEST of the configuration file, as the daemon sends its own.
#include "rack/lib/network_log.h"
#include "rack/lib/sysconfig.h"
#include "rack/vigild/syslog_sender.h"
#include "rack/webcgi/request.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

struct log_destinations {
    uint8_t address[MAX_LOG_DESTINATIONS][4];
    int count;
};

bool take_destination(const char* line, void* context)
{
    auto* destinations = static_cast<log_destinations*>(context);
    if (strncmp(line, "LOGDEST=", 8) == 0 && inet_pton(AF_INET, line + 8, destinations->address[destinations->count]) == 1)
        ++destinations->count;
    return destinations->count == MAX_LOG_DESTINATIONS;
}

void send_to_log_destinations(const char* text)
{
    log_destinations destinations{};
    gzFile file = open_web_config();
    if (file == nullptr)
        return;
    scan_config_lines(file, take_destination, &destinations);
    gzclose(file);
    // The sender reports its failures on standard output, which is the page
    // here: they go to the server's error log instead.
    fflush(stdout);
    int page = dup(STDOUT_FILENO);
    if (page < 0)
        return;
    dup2(STDERR_FILENO, STDOUT_FILENO);
    for (int i = 0; i < destinations.count; ++i)
        send_syslog(SYSLOG_SEVERITY, SYSLOG_FACILITY, destinations.address[i], text);
    fflush(stdout);
    dup2(page, STDOUT_FILENO);
    close(page);
}

} // namespace

void install_web_log() { log_message_sender = send_to_log_destinations; }

void log_text_copy(const char* text, char* copy, size_t size)
{
    size_t length = 0;
    for (; *text && length + 1 < size; ++text)
        copy[length++] = isprint(static_cast<unsigned char>(*text)) ? *text : '?';
    copy[length] = 0;
}
