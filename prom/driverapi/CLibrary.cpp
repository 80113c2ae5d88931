/*
 * Gives drivers console output and a growable vector of pointer slots, one of which holds a zeroed
 * block of C-library statics. Key 0 stands for no key yet, so storing under it hands out a new
 * one; the statics block gets its key this way on first use. The glue and telldir getters lead
 * into that same block.
 */
#include "prom/driverapi/CLibrary.h"
#include "prom/driverapi/KoralDriverApi.h"
#include <string.h>

namespace {
void** tls_vector;
unsigned tls_index;  // highest key handed out
unsigned tld_index;  // key of the C-library statics

constexpr int pieceLength = koralPrintfBufferSize - 1;
}  // namespace

extern "C" {

// Prints in pieces that Koral_driverPrintf accepts, up to the first NUL.
int console_write(const char* buffer, int length) {
    char piece[pieceLength + 1];
    for (int done = 0; done < length;) {
        int n = 0;
        // Stops at a full piece, the end of the buffer or a NUL; a NUL leaves the next piece
        // empty, which ends the loop.
        while (n < pieceLength && done + n < length && buffer[done + n])
            ++n;
        if (n == 0)
            break;
        memcpy(piece, buffer + done, n);
        piece[n] = 0;
        Koral_driverPrintf("%s", piece);
        done += n;
    }
    return length;
}

void* _get_tls(unsigned key) {
    if (key == 0 || key > tls_index)
        return nullptr;
    return tls_vector[key];
}

int _set_tls(void* value, void (*)(void*), unsigned key) {
    if (key == 0) {
        key = tls_index + 1;
        // Slot 0 stays unused, so the first key is 1 in a vector of two slots. The old vector is
        // freed only after its copy, and a failed allocation leaves it in place.
        auto** grown = static_cast<void**>(Koral_driverAllocate((key + 1) * sizeof(void*)));
        if (!grown)
            return -1;
        memset(grown, 0, (key + 1) * sizeof(void*));
        if (tls_vector) {
            memcpy(grown, tls_vector, (tls_index + 1) * sizeof(void*));
            Koral_driverDeallocate(tls_vector);
        }
        tls_vector = grown;
        tls_index = key;
    } else if (key > tls_index) {
        return -1;
    }
    tls_vector[key] = value;
    return static_cast<int>(key);
}

void* _get_libc_statics() {
    void* block = _get_tls(tld_index);
    if (block)
        return block;
    block = Koral_driverAllocate(libcStaticsSize);
    if (!block)
        return nullptr;
    memset(block, 0, libcStaticsSize);
    int key = _set_tls(block, deallocate, tld_index);
    if (key < 0) {
        Koral_driverDeallocate(block);
        return nullptr;
    }
    // Kept so that the next call finds this block instead of allocating another.
    tld_index = static_cast<unsigned>(key);
    return block;
}

void* _get_sglue() { return _get_libc_statics(); }

void* _get_telldir_statics() {
    auto* words = static_cast<void**>(_get_libc_statics());
    return words ? &words[14] : nullptr;
}
}

void deallocate(void* block) {
    // Word indexes in the block that may own a buffer; null words are skipped.
    static const int bufferWords[] = {2, 3, 4, 5, 7, 10, 11, 12, 13, 14};
    auto** words = static_cast<void**>(block);
    for (int i : bufferWords)
        if (words[i])
            Koral_driverDeallocate(words[i]);
    Koral_driverDeallocate(block);
}
