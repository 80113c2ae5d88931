// Syslog datagrams (RFC 3164 form without a host name) to UDP port 514,
// and the network log's sender that sends every message to each LOGDEST.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
    SYSLOG_PORT = 514,
    SYSLOG_TEXT_MAX = 1700,
    SYSLOG_FACILITY = 5,
    SYSLOG_SEVERITY = 2,
    // "<191>", the 16-character time stamp, the text and its zero byte.
    SYSLOG_DATAGRAM_MAX = 5 + 16 + SYSLOG_TEXT_MAX + 1,
};

// "<pri>Mmm dd hh:mm:ss text" of the current local time (rack_now), the
// text cut to 1700 characters; the length with the zero byte.
size_t format_syslog(char* datagram, int severity, int facility, const char* text);
// One datagram to address:514 on a new socket; 0 sent, -1 otherwise
// (printed on standard output).
int send_syslog(int severity, int facility, const uint8_t address[4], const char* text);

// log_message's sender: each LOGDEST of config_memory in order, nothing
// while the area is not attached.
void send_network_log(const char* text);
// Makes send_network_log the sender of log_message.
void install_syslog_sender();
