/*
 * Keeps a table of named symbols and carries out numbered commands for debugging sessions.
 * Callers' symbol records are linked in place into 256 chains chosen by a hash of the name, and a
 * lookup fills a request list from them. All sessions share that table. Each session handle is a
 * 32-byte block that receives the error text of a refused command.
 */
#include "net/bsd/env/bsd_kvm.h"
#include "net/bsd/sys/bsd_malloc.h"
#include <string.h>

namespace {
constexpr int symbolChains = 256;
struct bsd_kvm_symbol* symbols[symbolChains];

// XOR of the bytes gives 0 to 255, one value per chain; order does not count, so "ab" and "ba"
// both land in chain 3.
unsigned chainOf(const char* name) {
    uint8_t hash = 0;
    for (const char* p = name; *p; ++p)
        hash ^= static_cast<uint8_t>(*p);
    return hash;
}

struct bsd_kvm_symbol* find(const char* name) {
    for (struct bsd_kvm_symbol* s = symbols[chainOf(name)]; s; s = s->next)
        if (strcmp(s->name, name) == 0)
            return s;
    return nullptr;
}

// Copies text into a 32-byte error buffer, cut to fit.
void setError(char* errbuf, const char* text) {
    if (!errbuf)
        return;
    size_t length = strlen(text);
    if (length > bsdKvmHandleSize - 1)
        length = bsdKvmHandleSize - 1;
    memcpy(errbuf, text, length);
    errbuf[length] = '\0';
}
}  // namespace

void bsd_kvm_reset_symbols() { memset(symbols, 0, sizeof symbols); }

void bsd_kvm_add_symbol(struct bsd_kvm_symbol* symbol) {
    struct bsd_kvm_symbol** link = &symbols[chainOf(symbol->name)];
    // A record of the same name gives up its place in the chain to the new one and is unlinked,
    // not freed.
    for (; *link; link = &(*link)->next) {
        if (strcmp((*link)->name, symbol->name) == 0) {
            symbol->next = (*link)->next;
            *link = symbol;
            return;
        }
    }
    symbol->next = nullptr;
    *link = symbol;
}

int kvm_nlist_lookup(struct bsd_kvm_nlist* nl) {
    int unknown = 0;
    for (; nl && nl->n_name; ++nl) {
        struct bsd_kvm_symbol* s = find(nl->n_name);
        nl->n_type = s ? s->type : 0;
        nl->n_value = s ? s->value : 0;
        unknown += s == nullptr;
    }
    return unknown;
}

void* bsd_kvm_open(struct bsd_kvm_open_args* args) {
    if (args && args->execfile && args->corefile && args->swapfile) {
        setError(args->errbuf, "No Such file or directory");
        return nullptr;
    }
    char* handle = static_cast<char*>(malloc(bsdKvmHandleSize, M_KVM, M_WAITOK));
    // A zeroed handle reads as an empty error text.
    if (handle)
        memset(handle, 0, bsdKvmHandleSize);
    return handle;
}

void bsd_kvm_close(void* handle) { free(handle, M_KVM); }

int bsd_kvm_cmd(void* handle, unsigned code, struct bsd_kvm_cmd_args* args) {
    char* errbuf = static_cast<char*>(handle);
    // Codes that use args need it; 103 and unknown codes go on to leave their error text.
    if (!args && (code == 101 || code == 102 || code == 104))
        return -1;
    switch (code) {
    case 101:
        return kvm_nlist_lookup(args->nl);
    case 102:
        memcpy(args->dst, args->src, args->len);
        return static_cast<int>(args->len);
    case 103:
        setError(errbuf, "Operation not permitted");
        return -1;
    case 104:
        args->handle_out = handle;
        return 0;
    default:
        setError(errbuf, "Operation not supported");
        return -1;
    }
}
