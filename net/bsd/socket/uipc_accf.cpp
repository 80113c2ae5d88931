// The accept-filter registry (no filter is registered in this system).
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/socketvar.h"
#include "prom/driverapi/OsErrno.h"

static SLIST_HEAD(, accept_filter) accept_filtlsthd = {nullptr};

struct accept_filter* accept_filt_get(char* name) {
    struct accept_filter* p;
    for (p = SLIST_FIRST(&accept_filtlsthd); p; p = SLIST_NEXT(p, accf_next))
        if (strcmp(p->accf_name, name) == 0)
            break;
    return p;
}

// A name already present keeps its record: with a create hook the new one is
// refused, without one it takes the new hook and the new record is freed.
int accept_filt_add(struct accept_filter* filt) {
    for (struct accept_filter* p = SLIST_FIRST(&accept_filtlsthd); p; p = SLIST_NEXT(p, accf_next)) {
        if (strcmp(p->accf_name, filt->accf_name) == 0) {
            if (p->accf_create)
                return osErrExists;
            p->accf_create = filt->accf_create;
            free(filt, M_TEMP);
            return 0;
        }
    }
    SLIST_INSERT_HEAD(&accept_filtlsthd, filt, accf_next);
    return 0;
}

int accept_filt_del(char* name) {
    struct accept_filter* p = accept_filt_get(name);
    if (p == nullptr)
        return osErrNoEntry;
    p->accf_create = nullptr;
    return 0;
}

enum { MOD_LOAD = 0, MOD_UNLOAD = 1 };

int accept_filt_generic_mod_event(void*, int event, void* data) {
    auto* accfp = static_cast<struct accept_filter*>(data);
    switch (event) {
    case MOD_LOAD: {
        auto* p = static_cast<struct accept_filter*>(malloc(sizeof(struct accept_filter), M_TEMP, M_NOWAIT));
        if (p == nullptr)
            return osErrNoMemory;
        *p = *accfp;
        int error = accept_filt_add(p);
        if (error)
            free(p, M_TEMP);
        return error;
    }
    case MOD_UNLOAD:
        return accept_filt_del(accfp->accf_name);
    default:
        return osErrNotSupported;
    }
}
