// The boot PROM's numbered services, reached through the entry word at 0xF0.
#pragma once
#include <stdint.h>

// Names the PROM's services by number and declares one call wrapper for each kind of request. The
// enumerator values are the service numbers the PROM is called with, so they must not be
// renumbered. ERR_MSG is only declared here, since eboot_result needs no more than a pointer to
// it.
struct ERR_MSG;

enum PbootService : uint32_t {
    V24PUTC = 1, V24GETC = 2, V24STAT = 3, V24BAUD = 4, WDOG = 5, DRAMLIST = 6, LOCK = 7,
    RESTARTTYPE = 8, RESTARTDATA = 9, RESTARTCOLD = 10, RESTARTWARM = 11, READTESTPLUG = 12,
    PROGNAME = 13, PARAMGET = 14, PARAMSET = 15, PARAMDELETE = 16, PARAMSAVE = 17, PARAMRELOAD = 18,
    ERROR = 19, TARGETNAME = 20, PBMISC = 21, ETHERNET = 22, RESULT = 23, SUB_TEST = 24, INDEX = 25,
    CONTINUE = 26, GET_TEST = 27, ADD_LOOP = 28,
};

// The argument is pointer-sized so that it can carry either a plain value or the address of a
// record.
uint32_t pboot_all(uint32_t number, uintptr_t arg);

uint32_t pboot_putc(uint32_t c);
uint32_t pboot_getc();
uint32_t pboot_stat();
uint32_t pboot_baud(uint32_t rate);
uint32_t pboot_wdog();
uint32_t pboot_dramlist();
uint32_t pboot_lock();
uint32_t pboot_restart_type();
uint32_t pboot_restart_data();
uint32_t pboot_restart_cold();
uint32_t pboot_restart_warm();
uint32_t pboot_tp();
uint32_t pboot_progname();
uint32_t pboot_param_get();
uint32_t pboot_param_set();
uint32_t pboot_param_delete();
uint32_t pboot_param_save();
uint32_t pboot_param_reload();
uint32_t pboot_error();
uint32_t pboot_misc();
uint32_t eboot_ethernet();
uint32_t eboot_result(ERR_MSG* msg);
uint32_t eboot_sub_test(uint32_t test);
uint32_t eboot_index(uint32_t index);
uint32_t eboot_continue();
uint32_t eboot_get_test();
uint32_t eboot_add_loop(uint32_t lap);
