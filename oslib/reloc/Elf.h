// Reads an ELF32 i386 relocatable load module in place: lists its loadable
// sections, places its COMMON symbols in its zero-filled section, resolves
// its undefined symbols against tables of symbols, relocates it for the
// chosen load addresses and yields a table of its own global symbols.
//
// Every offset, index and size taken from the image is checked against the
// image before use. A malformed module, an unresolved symbol or a relocation
// that cannot be applied is written on the console and counted; getStatus is
// then negative, relocate stops short of touching sections of a module
// already found broken, and getTableOfSymbols yields 0.
#pragma once
#include <stdint.h>
#include "oslib/reloc/Elf32.h"
#include "oslib/reloc/ElfHdr.h"
#include "oslib/reloc/ElfSectTab.h"
#include "oslib/reloc/ElfStrTab.h"
#include "oslib/reloc/ObjFile.h"

class Symbol;
class VexTableOfSymbols;

class Elf : public ObjFile {
public:
    // tables: a null-terminated array of tables to link against (or 0).
    // Without a length the image is trusted to hold what its headers say.
    Elf(char* image, VexTableOfSymbols** tables);
    Elf(char* image, uint32_t length, VexTableOfSymbols** tables);
    ~Elf() override;

    int getStatus() override;
    int getNoOfSections() override;
    // One descriptor per loadable section, in section-header order; the array
    // must stay valid until relocate has run.
    void getSectionDescrs(VexRelocatorSectionDescr* descrs) override;
    // Uses the descriptors recorded by getSectionDescrs (the argument is not
    // read) with their load addresses filled in; returns getStatus.
    int relocate(VexRelocatorSectionDescr* descrs) override;
    // A new table (the caller's) of the module's defined global and weak symbols.
    VexTableOfSymbols* getTableOfSymbols() override;

    // The first Symbol of that name in the tables, in order, or 0.
    Symbol* findSymbol(const char* name);
    // The word with the bits selected by mask replaced by those of value.
    static uint32_t adjust_word(uint32_t word, uint32_t value, uint32_t mask);

private:
    Elf(const Elf&);
    Elf& operator=(const Elf&);

    void construct();
    bool fits(uint32_t offset, uint32_t size) const;
    bool checkFileHeader();
    bool checkSections();
    bool checkSection(unsigned index);
    bool checkOverlaps();
    static bool hasContents(const Elf32_Shdr& section);
    static bool isWritten(const Elf32_Shdr& section);
    static bool overlaps(const Elf32_Shdr& section, uint32_t begin, uint32_t end);
    bool checkSymbols();
    void resolveSymbols();
    void placeCommon(Elf32_Sym& symbol);
    void relocateSymbols();
    void synthesiseSectionSymbol(Elf32_Sym& symbol, const char* name);
    template <class Entry>
    void relocateSection(const Elf32_Shdr& section);
    void applyRel(const Elf32_Rel& entry, const VexRelocatorSectionDescr& place);
    void reportRela(const Elf32_Rela& entry, const VexRelocatorSectionDescr& place);
    bool reportUnusable(const Elf32_Sym& symbol, const char* name, uint32_t where, const char* prefix);
    void problem(const char* text);
    const char* symbolName(const Elf32_Sym& symbol) const;
    bool isLoaded(uint32_t index) const { return index < sectionCount && descriptorTable[index]; }

    ElfHdr* elfHdr;
    ElfSectTab* elfSectTab;
    Elf32_Shdr* symTab;
    Elf32_Shdr* zeroFilled;
    int loadableSections;
    VexRelocatorSectionDescr** descriptorTable;
    unsigned problems;
    char* image;
    uint32_t length;
    VexTableOfSymbols** tables;

    unsigned sectionCount;
    Elf32_Sym* symbols;
    uint32_t symbolCount;
    ElfStrTab* symbolNames;
    ElfStrTab* sectionNames;
    bool described;
    bool relocated;
};
