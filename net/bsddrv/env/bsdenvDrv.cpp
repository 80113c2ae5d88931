// The "bsdEnv" driver record with its five export words.
#include "net/bsd/env/bsdenv.h"

BsdEnvDriver bsdEnvDrv = {
    {"bsdEnv", nullptr, bsdenv_init, bsdenv_start, bsdenv_open, bsdenv_control, bsdenv_close, nullptr, nullptr,
     nullptr, 0},
    &mb_data,
    &_bsdENVgruuk_callout1,
    &_bsdENVgruuk_callout2,
    &_bsdENVgruuk_timerwrapper,
    &funcs,
};
