// What every stack driver keeps of "bsdEnv": its own pointers to the owner's
// export words, bound by bsdenv_libinit during the driver's init.
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/vm_zone.h"
#include "prom/driverapi/KoralDriverApi.h"

struct mb_data mb_data;
struct mb_data* mb = &mb_data;
struct bsdenv_callout1* _bsdENVgruuk_cc1;
struct bsdenv_callout2* _bsdENVgruuk_cc2;
struct bsdenv_timerwrapper* _bsdENVgruuk_tw;
const struct bsdenv_funcs* _bsdENVgruuk_funcs;

void bsdenv_libinit() {
    auto* env = reinterpret_cast<BsdEnvDriver*>(Koral_driverLookup("bsdEnv"));
    if (env) {
        mb = env->mb_data;
        _bsdENVgruuk_cc1 = env->callout1;
        _bsdENVgruuk_cc2 = env->callout2;
        _bsdENVgruuk_tw = env->timerwrapper;
        _bsdENVgruuk_funcs = env->funcs;
    } else {
        Koral_driverPrintf("no bsdEnv\n");
    }
    zone_list_reset();
    rnd_init();
}
