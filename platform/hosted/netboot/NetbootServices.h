// What the test services of hosted_netboot_inet share: their argument words,
// BSD socket addresses, and the counters the control prints.
//
// Services answer a socket call's own answer (a negated error number) or
// badArguments when their words are wrong.
#pragma once
#include <stdint.h>
#include <string>
#include "net/bsd/sys/if_req.h"
#include "prom/driverapi/OsErrno.h"

namespace NetbootServices {

constexpr int badArguments = -osErrInvalid;

// A whole decimal or 0x number.
bool number(const char* text, long* out);
// A dotted address in network order.
bool address(const char* text, uint32_t* out);
// DOTTED and PORT as a socket address; false when either is malformed.
bool endpoint(const char* addressText, const char* portText, struct sockaddr_in* out);
// A socket address's address in dotted form.
std::string dotted(uint32_t networkOrder);
// "ADDR:PORT" of a socket address.
std::string endpointText(const struct sockaddr_in& at);

// `counters`: every statistics record of the stack that the program holds,
// one "| NAME VALUE" line a counter.
void printCounters();

}  // namespace NetbootServices
