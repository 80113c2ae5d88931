// What the hosted PROMs' test services share: their arguments' texts read
// (numbers, dotted addresses, hex bytes) and their answers' texts made.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "prom/driverapi/OsErrno.h"

namespace ServiceText {

constexpr int badArguments = -osErrInvalid;

// A whole decimal, hex (0x) or octal number.
bool number(const char* text, long* out);
// A dotted IPv4 address, in network order.
bool address(const char* text, uint32_t* out);
// Pairs of hex digits, appended to `out`.
bool unhex(const char* text, std::vector<uint8_t>* out);

std::string dotted(uint32_t addr);
std::string hex(const uint8_t* data, size_t length);

}  // namespace ServiceText
