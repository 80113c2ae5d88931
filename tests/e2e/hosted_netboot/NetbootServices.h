// What the test services of hosted_netboot_inet share: their argument words,
// BSD socket addresses, and the counters the control prints.
//
// Services answer a socket call's own answer (a negated error number) or
// badArguments when their words are wrong.
#pragma once
#include <stdint.h>
#include <string>
#include "net/bsd/sys/if_req.h"
#include "platform/hosted/prom/ServiceText.h"

namespace NetbootServices {

using ServiceText::address;
using ServiceText::badArguments;
using ServiceText::dotted;
using ServiceText::number;

// DOTTED and PORT as a socket address; false when either is malformed.
bool endpoint(const char* addressText, const char* portText, struct sockaddr_in* out);
// "ADDR:PORT" of a socket address.
std::string endpointText(const struct sockaddr_in& at);

// `counters`: every statistics record of the stack that the program holds,
// one "| NAME VALUE" line a counter.
void printCounters();

}  // namespace NetbootServices
