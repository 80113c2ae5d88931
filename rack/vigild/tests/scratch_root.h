// The update fuzzers' scratch root: a temporary directory emptied before
// each input and removed at exit, and pauses that do not wait.
#pragma once
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "rack/lib/rack_clock.h"

namespace scratch_root {

inline char path[] = "/tmp/update-fuzz-XXXXXX";

inline int remove_entry(const char* entry, const struct stat*, int, struct FTW* at) {
    if (at->level > 0)
        remove(entry);
    return 0;
}

inline void empty() { nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

inline void remove_all() {
    empty();
    rmdir(path);
}

// Makes the root (aborting when it cannot) and stubs the pauses.
inline void make() {
    if (!mkdtemp(path))
        abort();
    rack_sleep_source = [](unsigned) {};
    atexit(remove_all);
}

}  // namespace scratch_root
