// libFuzzer target: any byte string handed to the relocator as a module is
// read, described, relocated and published without a memory or UB fault.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "oslib/reloc/VexRelocator.h"
#include "oslib/tests/SymbolStandIn.h"

// The console of the fuzzed code: discarded (Ostream.cpp is built with
// write renamed to this).
extern "C" int fuzzConsoleWrite(int, const void*, size_t count) { return static_cast<int>(count); }

namespace {
constexpr size_t largestModule = 1 << 20;
constexpr int mostSections = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > largestModule)
        return 0;
    auto* image = static_cast<char*>(calloc(size / 4 + 1, 4));  // word-aligned, as a loader's buffer
    memcpy(image, data, size);
    VexTableOfSymbols outside(7);
    outside.addItem(makeSymbol("outside_add", 0x1234));
    outside.addItem(makeSymbol("__start_mytab", 0));
    VexTableOfSymbols* tables[] = {&outside, nullptr};
    {
        VexRelocator relocator(image, static_cast<uint32_t>(size), tables);
        int n = relocator.getNoOfSections();
        if (n > 0 && n <= mostSections) {
            auto* descrs = static_cast<VexRelocatorSectionDescr*>(calloc(n, sizeof(VexRelocatorSectionDescr)));
            relocator.getSectionDescrs(descrs);
            for (int i = 0; i < n; ++i)
                descrs[i].loadAddress = 0x100000u * (i + 1);
            relocator.relocateSections(descrs);
            destroyTable(relocator.getTableOfSymbols());
            free(descrs);
        }
        relocator.getStatus();
    }
    free(image);
    return 0;
}
