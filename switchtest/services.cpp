// Service stubs: each passes its number and argument to the PROM's one entry.
#include "switchtest/Services.h"
#include "switchtest/BoardLayout.h"
#include "switchtest/Hardware.h"

// Gives each PROM service a small typed function, all of them going through pboot_all with a
// service number and one argument. The entry address is read from PBOOT_JUMPADDR on each call, so
// nothing is cached or needs setting up first. Services without an argument pass 0, and the PROM's
// return value goes back to the caller unchanged.
uint32_t pboot_all(uint32_t number, uintptr_t arg)
{
    return hw_prom_call(hw_read32(PBOOT_JUMPADDR), number, arg);
}

// Only the low byte is passed, so a sign-extended character does not reach the PROM with its upper
// bits set.
uint32_t pboot_putc(uint32_t c) { return pboot_all(V24PUTC, c & 0xFF); }
uint32_t pboot_getc() { return pboot_all(V24GETC, 0); }
uint32_t pboot_stat() { return pboot_all(V24STAT, 0); }
uint32_t pboot_baud(uint32_t rate) { return pboot_all(V24BAUD, rate); }
uint32_t pboot_wdog() { return pboot_all(WDOG, 0); }
uint32_t pboot_dramlist() { return pboot_all(DRAMLIST, 0); }
uint32_t pboot_lock() { return pboot_all(LOCK, 0); }
uint32_t pboot_restart_type() { return pboot_all(RESTARTTYPE, 0); }
uint32_t pboot_restart_data() { return pboot_all(RESTARTDATA, 0); }
uint32_t pboot_restart_cold() { return pboot_all(RESTARTCOLD, 0); }
uint32_t pboot_restart_warm() { return pboot_all(RESTARTWARM, 0); }
// The reporting code passes results, subtests and indexes to the eboot services only when this
// returns 0.
uint32_t pboot_tp() { return pboot_all(READTESTPLUG, 0); }
uint32_t pboot_progname() { return pboot_all(PROGNAME, 0); }
uint32_t pboot_param_get() { return pboot_all(PARAMGET, 0); }
uint32_t pboot_param_set() { return pboot_all(PARAMSET, 0); }
uint32_t pboot_param_delete() { return pboot_all(PARAMDELETE, 0); }
uint32_t pboot_param_save() { return pboot_all(PARAMSAVE, 0); }
uint32_t pboot_param_reload() { return pboot_all(PARAMRELOAD, 0); }
uint32_t pboot_error() { return pboot_all(ERROR, 0); }
uint32_t pboot_misc() { return pboot_all(PBMISC, 0); }
uint32_t eboot_ethernet() { return pboot_all(ETHERNET, 0); }
// The record goes as a bare address, so it must stay valid for the length of the call.
uint32_t eboot_result(ERR_MSG* msg) { return pboot_all(RESULT, reinterpret_cast<uintptr_t>(msg)); }
uint32_t eboot_sub_test(uint32_t test) { return pboot_all(SUB_TEST, test); }
uint32_t eboot_index(uint32_t index) { return pboot_all(INDEX, index); }
uint32_t eboot_continue() { return pboot_all(CONTINUE, 0); }
uint32_t eboot_get_test() { return pboot_all(GET_TEST, 0); }
uint32_t eboot_add_loop(uint32_t lap) { return pboot_all(ADD_LOOP, lap); }
