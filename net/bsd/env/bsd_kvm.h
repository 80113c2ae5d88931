// The kernel-memory and symbol service of "bsdEnv" for debugging tools.
#pragma once
#include <stdint.h>
#include <stddef.h>

// A symbol record, owned by its registrant and never copied.
struct bsd_kvm_symbol {
    const char* name;
    uint8_t type;
    uint32_t value;
    struct bsd_kvm_symbol* next;
};

// One entry of a symbol request list; the list ends at a name of 0.
struct bsd_kvm_nlist {
    const char* n_name;
    uint8_t n_type;
    uint32_t n_value;
};

// The argument record of a kernel-memory open (code 100).
struct bsd_kvm_open_args {
    const char* execfile;
    const char* corefile;
    const char* swapfile;
    int flags;
    char* errbuf;
};

// The argument record of a kernel-memory command.
struct bsd_kvm_cmd_args {
    uint32_t unused0[5];
    struct bsd_kvm_nlist* nl;  // 101
    const void* src;           // 102
    void* dst;
    size_t len;
    uint32_t unused9[3];
    void* handle_out;          // 104
};

constexpr int bsdKvmHandleSize = 32;

#if defined(__i386__)
static_assert(sizeof(bsd_kvm_symbol) == 16 && sizeof(bsd_kvm_nlist) == 12, "symbol records");
static_assert(offsetof(bsd_kvm_cmd_args, nl) == 5 * 4 && offsetof(bsd_kvm_cmd_args, handle_out) == 12 * 4,
              "kernel-memory command record");
static_assert(sizeof(bsd_kvm_open_args) == 20, "kernel-memory open record");
#endif

// The handle of a new session, or 0 (then the reason is in args->errbuf).
void* bsd_kvm_open(struct bsd_kvm_open_args* args);
void bsd_kvm_close(void* handle);
int bsd_kvm_cmd(void* handle, unsigned code, struct bsd_kvm_cmd_args* args);
void bsd_kvm_add_symbol(struct bsd_kvm_symbol* symbol);
// Resolves a request list; answers the number of unknown names.
int kvm_nlist_lookup(struct bsd_kvm_nlist* nl);
void bsd_kvm_reset_symbols();
