// The "bsdEnv" driver: the stack's environment. Its record carries five
// export words behind the driver record: the mbuf pool, the two callout
// tables, the clock record and the registration table.
#pragma once
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/env/bsdenv_funcs.h"
#include "prom/driverapi/KoralDriver.h"

struct BsdEnvDriver {
    KoralDriver driver;
    struct mb_data* mb_data;
    struct bsdenv_callout1* callout1;
    struct bsdenv_callout2* callout2;
    struct bsdenv_timerwrapper* timerwrapper;
    const struct bsdenv_funcs* funcs;
};

#if defined(__i386__)
static_assert(sizeof(BsdEnvDriver) == 64, "bsdEnvDrv is 16 words");
static_assert(offsetof(BsdEnvDriver, mb_data) == offsetof(ExportingDriver, exports), "word 11 is the export word");
static_assert(offsetof(BsdEnvDriver, funcs) == 15 * 4, "bsdEnvDrv layout");
#endif

constexpr int bsdenvLevels = 16;

// The "bsdEnv" owner: record, entries, tables.
extern BsdEnvDriver bsdEnvDrv;
extern const struct bsdenv_funcs funcs;
extern struct bsdenv_timerwrapper _bsdENVgruuk_timerwrapper;
extern struct bsdenv_callout1 _bsdENVgruuk_callout1;
extern struct bsdenv_callout2 _bsdENVgruuk_callout2;
int bsdenv_init();
int bsdenv_start();
int bsdenv_open(unsigned code, void* arguments, KoralDriver::OpenCallback, void*);
int bsdenv_control(int index, unsigned code, void* argument);
int bsdenv_close(int index);
void mbinit();
void timer_init();
void timer_start();
int h_timeout(void*);
void callout1_init();
void callout2_init();
void softclock();

// Every driver that uses "bsdEnv": binds its pointers to the owner's words
// (or prints "no bsdEnv\n"), empties its zone list and forgets its random
// generator.
void bsdenv_libinit();
