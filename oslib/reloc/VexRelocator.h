// The relocation facade loaders use. Calling order: construct it with the
// module image and the null-terminated array of tables of symbols to link
// against; getNoOfSections; getSectionDescrs into an array of that size; fill
// in every load address (and body, when the contents were moved);
// relocateSections; check getStatus (0, or negative: the module must not
// run); getTableOfSymbols; destroy the relocator last.
#pragma once
#include <stdint.h>
#include "oslib/reloc/VexRelocatorSectionDescr.h"

class ObjFile;
class VexTableOfSymbols;

class VexRelocator {
public:
    VexRelocator(char* image, VexTableOfSymbols** tables);
    VexRelocator(char* image, uint32_t length, VexTableOfSymbols** tables);
    ~VexRelocator();

    int getStatus();
    int getNoOfSections();
    void getSectionDescrs(VexRelocatorSectionDescr* descrs);
    int relocateSections(VexRelocatorSectionDescr* descrs);
    VexTableOfSymbols* getTableOfSymbols();

private:
    VexRelocator(const VexRelocator&);
    VexRelocator& operator=(const VexRelocator&);
    ObjFile* objFile;
};
