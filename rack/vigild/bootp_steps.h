// The main loop's two BOOTP steps.
#pragma once

// Sends a request when sysconfig's address is 0.0.0.0, BOOTP is on and the
// interval since the last request has passed (a clock set back counts as
// passed); the interval doubles up to 60 s plus 0-4 s.
void bootp_request_step(int bootp_socket);
// Reads one datagram; a matching reply, while the address is still
// 0.0.0.0, sets address, netmask, gateway and broadcast address, applies
// them to the network and the SNMP agent. Netmask and gateway keep their
// configured values when the reply lacks them.
void bootp_reply_step(int bootp_socket);
