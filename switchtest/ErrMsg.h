// The result record a test fills and the boot PROM receives (service RESULT).
// Laid out in the board's byte order (big-endian) in every build.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A 32-bit field stored most significant byte first, whatever the host's order.
struct BeU32 {
    uint8_t b[4];

    operator uint32_t() const
    {
        return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    }
    BeU32& operator=(uint32_t v)
    {
        b[0] = uint8_t(v >> 24);
        b[1] = uint8_t(v >> 16);
        b[2] = uint8_t(v >> 8);
        b[3] = uint8_t(v);
        return *this;
    }
};

constexpr unsigned err_msg_text_size = 80;

struct ERR_MSG {
    uint8_t sub_test_nr;
    uint8_t index_nr;
    uint8_t loop_nr;
    uint8_t error_code;
    uint8_t report_detail;
    uint8_t report_adr_exp_rec;
    uint8_t report_exp_rec;
    uint8_t padding;
    BeU32 error_detail;
    BeU32 adr;
    BeU32 exp;
    BeU32 rec;
    char misc[err_msg_text_size];
};

static_assert(sizeof(BeU32) == 4, "BeU32 is four bytes");
static_assert(sizeof(ERR_MSG) == 104, "ERR_MSG is 104 bytes");
static_assert(offsetof(ERR_MSG, error_code) == 3, "ERR_MSG.error_code");
static_assert(offsetof(ERR_MSG, report_exp_rec) == 6, "ERR_MSG.report_exp_rec");
static_assert(offsetof(ERR_MSG, error_detail) == 8, "ERR_MSG.error_detail");
static_assert(offsetof(ERR_MSG, adr) == 12, "ERR_MSG.adr");
static_assert(offsetof(ERR_MSG, exp) == 16, "ERR_MSG.exp");
static_assert(offsetof(ERR_MSG, rec) == 20, "ERR_MSG.rec");
static_assert(offsetof(ERR_MSG, misc) == 24, "ERR_MSG.misc");
