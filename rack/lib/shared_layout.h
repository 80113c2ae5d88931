// Layout rules of the records shared between the rack programs through
// System V shared memory: the unit is an i386 machine, so words are 32-bit
// little-endian and doubles are aligned to 4 bytes as in its ABI. Every
// shared record header includes this first and declares fixed-width fields.
#pragma once
#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(double) == 8 && sizeof(int32_t) == 4, "i386 word sizes");

// An IPv4 address as 4 bytes in network order.
typedef uint8_t ipv4_bytes[4];

// Checks one field's offset inside a shared record.
#define SHARED_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")
