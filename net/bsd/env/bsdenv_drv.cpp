// The entries of the "bsdEnv" driver: init builds the pool, the clock and the
// wheel; start runs the registered bring-up functions level by level; open,
// control and close serve the kernel-memory and symbol tools.
#include "net/bsd/env/bsd_kvm.h"
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/bsd_malloc.h"

namespace {
// A registered bring-up function.
struct initf_record {
    struct initf_record* next;
    bsdenv_func_t function;
    void* argument;
};

// Constant-initialised: other drivers register during their init, which
// may run before this driver's.
struct initf_record* levels[bsdenvLevels];

// An instance of the debugging service: free while its close function is 0.
struct uinstance_entry {
    void* handle;
    void (*close)(void* handle);
};
constexpr int uinstanceCount = 100;
struct uinstance_entry uinstance[uinstanceCount];

constexpr unsigned kvmFirstCode = 100;
constexpr unsigned kvmLastCode = 200;
constexpr unsigned kvmOpenCode = 100;
constexpr unsigned addSymbolCode = 201;

void zero_uinstances() {
    for (auto& entry : uinstance)
        entry.close = nullptr;
}

int get_uinstance() {
    for (int i = 0; i < uinstanceCount; ++i)
        if (uinstance[i].close == nullptr)
            return i;
    return -1;
}

void free_uinstance(int index) {
    struct uinstance_entry& entry = uinstance[index];
    if (entry.close)
        entry.close(entry.handle);
    entry.close = nullptr;
    entry.handle = nullptr;
}
}  // namespace

void _bsdenv_initf(bsdenv_func_t function, void* argument, int level) {
    if (static_cast<unsigned>(level) >= static_cast<unsigned>(bsdenvLevels))
        return;
    auto* record = static_cast<struct initf_record*>(malloc(sizeof(struct initf_record), M_TEMP, M_WAITOK));
    if (!record)
        return;
    record->function = function;
    record->argument = argument;
    unsigned s = Koral_driverDisableInterrupts();
    record->next = levels[level];
    levels[level] = record;
    Koral_driverEnableInterrupts(s);
}

EXPORT_TABLE_INSTANCE(bsdenv_funcs, BSDENV_FUNCS_SLOTS, funcs)

// In the owner the plain name is its own function.
EXPORT_TABLE_DIRECT(BSDENV_FUNCS_SLOTS)

int bsdenv_init() {
    zero_uinstances();
    mbinit();
    timer_init();
    callout1_init();
    callout2_init();
    return 0;
}

int bsdenv_start() {
    timer_start();
    for (int level = 0; level < bsdenvLevels; ++level) {
        while (levels[level]) {
            struct initf_record* record = levels[level];
            levels[level] = record->next;
            record->function(record->argument);
            free(record, M_TEMP);
        }
    }
    return 0;
}

int bsdenv_open(unsigned code, void* arguments, KoralDriver::OpenCallback, void*) {
    if (code < kvmFirstCode || code > kvmLastCode)
        return -2;
    int index = get_uinstance();
    if (index < 0)
        return -2;
    uinstance[index].close = bsd_kvm_close;
    uinstance[index].handle = nullptr;
    void* handle = code == kvmOpenCode ? bsd_kvm_open(static_cast<struct bsd_kvm_open_args*>(arguments)) : nullptr;
    if (!handle) {
        free_uinstance(index);
        return -2;
    }
    uinstance[index].handle = handle;
    return index;
}

int bsdenv_control(int index, unsigned code, void* argument) {
    if (index < 0 || index >= uinstanceCount)
        return -1;
    if (code >= kvmFirstCode && code <= kvmLastCode) {
        if (!uinstance[index].handle)
            return -1;
        return bsd_kvm_cmd(uinstance[index].handle, code, static_cast<struct bsd_kvm_cmd_args*>(argument));
    }
    if (code == addSymbolCode && argument) {
        bsd_kvm_add_symbol(static_cast<struct bsd_kvm_symbol*>(argument));
        return 0;
    }
    return -1;
}

int bsdenv_close(int index) {
    if (index < 0 || index >= uinstanceCount || uinstance[index].close == nullptr)
        return 0;
    free_uinstance(index);
    return 0;
}
