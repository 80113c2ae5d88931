// The abstract reader of a load module.
#pragma once
#include "oslib/reloc/VexRelocatorSectionDescr.h"

class VexTableOfSymbols;

class ObjFile {
public:
    virtual ~ObjFile();
    // 0, or the negated number of problems found (the module must not run).
    virtual int getStatus() = 0;
    virtual int getNoOfSections() = 0;
    virtual void getSectionDescrs(VexRelocatorSectionDescr* descrs) = 0;
    // Returns the status after relocating.
    virtual int relocate(VexRelocatorSectionDescr* descrs) = 0;
    virtual VexTableOfSymbols* getTableOfSymbols() = 0;
};
