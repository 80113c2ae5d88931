/*
 * Forwards each request to an Elf reader created in the constructor and deleted in the destructor.
 * When that reader is null, status calls answer -1, the section count is 0 and there is no table
 * of symbols.
 */
#include "oslib/reloc/VexRelocator.h"
#include "oslib/reloc/Elf.h"

namespace {
// Negative like the reader's own failure counts, so a caller testing for a negative status needs
// no extra case.
constexpr int noReader = -1;  // the status when the reader could not be made
}

VexRelocator::VexRelocator(char* image, VexTableOfSymbols** tables) : objFile(new Elf(image, tables)) {}

VexRelocator::VexRelocator(char* image, uint32_t length, VexTableOfSymbols** tables)
    : objFile(new Elf(image, length, tables)) {}

VexRelocator::~VexRelocator() { delete objFile; }

int VexRelocator::getStatus() { return objFile ? objFile->getStatus() : noReader; }
int VexRelocator::getNoOfSections() { return objFile ? objFile->getNoOfSections() : 0; }

void VexRelocator::getSectionDescrs(VexRelocatorSectionDescr* descrs) {
    if (objFile)
        objFile->getSectionDescrs(descrs);
}

// The reader's status comes back unchanged, so the caller can test the result directly.
int VexRelocator::relocateSections(VexRelocatorSectionDescr* descrs) {
    return objFile ? objFile->relocate(descrs) : noReader;
}

VexTableOfSymbols* VexRelocator::getTableOfSymbols() { return objFile ? objFile->getTableOfSymbols() : nullptr; }
