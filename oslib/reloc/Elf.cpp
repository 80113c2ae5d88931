/*
 * Loads an i386 ELF relocatable object that lies in memory, patching it in place. Construction
 * checks the headers, sections and symbols, then binds undefined and COMMON symbols through the
 * caller's symbol tables. The caller next asks for the number of loadable sections, has their
 * descriptors filled in, sets a load address in each and calls relocate, after which the global
 * symbols can be taken out as a table. The steps share one problem count: once it is not zero, the
 * later steps give no sections, no relocation and no table.
 */
#include "oslib/reloc/Elf.h"
#include <stdint.h>
#include "oslib/runtime/Ostream.h"
#include "oslib/symbols/Symbol.h"
#include "oslib/symbols/VexTableOfSymbols.h"

using namespace elf;

namespace {
Ostream console;

// A text shorter than the prefix fails at its NUL, which differs from the prefix character there,
// so nothing is read past its end.
bool startsWith(const char* text, const char* prefix) {
    while (*prefix)
        if (*text++ != *prefix++)
            return false;
    return true;
}

// A descriptor name (12 bytes, NUL-terminated only when shorter) equals text.
bool descriptorNameIs(const VexRelocatorSectionDescr& descr, const char* text) {
    for (int i = 0; i < VexRelocatorSectionDescr::nameSize; ++i) {
        if (descr.name[i] != text[i])
            return false;
        if (!text[i])
            return true;
    }
    // All 12 characters matched, so the text must end here too; a text of 13 or more characters
    // never equals a descriptor name.
    return !text[VexRelocatorSectionDescr::nameSize];
}

// Reads byte by byte, so the field may lie at any alignment. The top byte is widened to unsigned
// first, because shifting an int into its sign bit would go wrong for values from 0x80 up.
uint32_t readLittle(const char* at) {
    auto* b = reinterpret_cast<const uint8_t*>(at);
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

void writeLittle(char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>(value >> (8 * i));
}

// A name prefix that stands for a property of a section; skip is the prefix length, so name + skip
// is the section's name.
struct SectionSymbol {
    const char* prefix;
    unsigned skip;
};
constexpr SectionSymbol sectionStart = {"__start_", 8};
constexpr SectionSymbol sectionStop = {"__stop_", 7};
constexpr SectionSymbol sectionSize = {"__size_", 7};
// Holds addresses rather than copies, because synthesiseSectionSymbol tells the three kinds apart
// by comparing pointers.
constexpr const SectionSymbol* sectionSymbols[] = {&sectionStart, &sectionStop, &sectionSize};

// The largest image offset: an image without a known length may reach the
// end of the address space, never past it.
uint32_t trustedLength(const char* image) {
    // For an image at 0x08000000 this gives 0xF7FFFFFF, so image plus any offset accepted by fits
    // stays within 32 bits.
    return static_cast<uint32_t>(UINT32_MAX - (reinterpret_cast<uintptr_t>(image) & UINT32_MAX));
}
}  // namespace

Elf::Elf(char* moduleImage, VexTableOfSymbols** symbolTables)
    : Elf(moduleImage, trustedLength(moduleImage), symbolTables) {}

// Every pointer is null before construct runs, so the destructor can delete them all even when
// construct returns early. The image and the symbol tables stay the caller's; neither is freed
// here.
Elf::Elf(char* moduleImage, uint32_t imageLength, VexTableOfSymbols** symbolTables)
    : elfHdr(nullptr), elfSectTab(nullptr), symTab(nullptr), zeroFilled(nullptr), loadableSections(0),
      descriptorTable(nullptr), problems(0), image(moduleImage), length(imageLength), tables(symbolTables),
      sectionCount(0), symbols(nullptr), symbolCount(0), symbolNames(nullptr), sectionNames(nullptr), described(false),
      relocated(false) {
    construct();
}

Elf::~Elf() {
    // Frees only the array of pointers; the descriptors they point to belong to the caller of
    // getSectionDescrs.
    delete[] descriptorTable;
    delete elfHdr;
    delete elfSectTab;
    delete symbolNames;
    delete sectionNames;
}

// Returns nothing, so that void methods can report and leave in one statement. Each call raises
// the count that getStatus negates.
void Elf::problem(const char* text) {
    console << "Elf: " << text << "\n";
    ++problems;
}

// Compares by subtraction because offset + size could wrap: offset 0xFFFFFFF0 with size 0x20 would
// add up to 0x10 and seem to fit. With length 100, offset 96 and size 8 fail, since only 4 bytes
// remain.
bool Elf::fits(uint32_t offset, uint32_t size) const {
    return offset <= length && size <= length - offset;
}

// The order matters: each step reads only what an earlier one has checked. The file header comes
// before the section table, the section-name table before the section checks that use it, and the
// symbol checks before any symbol is resolved.
void Elf::construct() {
    elfHdr = new ElfHdr(image, length);
    if (!elfHdr)
        return problem("out of memory");
    if (!elfHdr->isElf()) {
        ++problems;
        return;
    }
    if (!checkFileHeader())
        return;
    sectionCount = elfHdr->getShNo();
    elfSectTab = new ElfSectTab(image, sectionCount, elfHdr->getShAddr(), elfHdr->getShStrTab());
    descriptorTable = new VexRelocatorSectionDescr*[sectionCount];
    sectionNames = new ElfStrTab(image, elfSectTab, elfHdr->get()->e_shstrndx);
    if (!elfSectTab || !elfSectTab->getSectHdrHandlerPtr() || !descriptorTable || !sectionNames)
        return problem("out of memory");
    // A null entry means that the section has no descriptor; synthesiseSectionSymbol relies on
    // this to pass over such sections.
    for (unsigned i = 0; i < sectionCount; ++i)
        descriptorTable[i] = nullptr;
    if (!checkSections())
        return;
    if (symTab) {
        symbolNames = new ElfStrTab(image, elfSectTab, symTab->sh_link);
        if (!symbolNames)
            return problem("out of memory");
        symbols = reinterpret_cast<Elf32_Sym*>(image + symTab->sh_offset);
        symbolCount = symTab->sh_size / sizeof(Elf32_Sym);
        if (!checkSymbols())
            return;
        resolveSymbols();
    }
}

// The tests build on each other: the section table must lie inside the image before the entry of
// the section-name table is read from it. The table size cannot wrap, as e_shnum has 16 bits and
// an entry 40 bytes.
bool Elf::checkFileHeader() {
    const Elf32_Ehdr& header = *elfHdr->get();
    if (reinterpret_cast<uintptr_t>(image) % 4)
        problem("image not aligned to 4 bytes");
    else if (header.e_ident[4] != classElf32 || header.e_ident[5] != dataLittleEndian ||
             header.e_type != typeRelocatable || header.e_machine != machine386)
        problem("not an i386 relocatable object");
    else if (header.e_shentsize != sizeof(Elf32_Shdr) || header.e_shoff % 4 || header.e_shnum == 0 ||
             !fits(header.e_shoff, header.e_shnum * uint32_t(sizeof(Elf32_Shdr))))
        problem("section table outside the image");
    else if (header.e_shstrndx >= header.e_shnum)
        problem("section-name table index out of range");
    else if (elfHdr->getShAddr()[header.e_shstrndx].sh_type != SHT_STRTAB ||
             !fits(elfHdr->getShAddr()[header.e_shstrndx].sh_offset, elfHdr->getShAddr()[header.e_shstrndx].sh_size))
        problem("section-name table outside the image");
    else
        return true;
    return false;
}

// Counts the sections to load and remembers the first symbol table and the first writable
// zero-filled section, the one that takes COMMON symbols. The overlap test comes last because it
// needs all section ranges to be checked already.
bool Elf::checkSections() {
    ElfSectHdrHandler& handler = *elfSectTab->getSectHdrHandlerPtr();
    for (unsigned i = 0; i < sectionCount; ++i) {
        if (!checkSection(i))
            return false;
        Elf32_Shdr* header = elfSectTab->getShdrPtr(i);
        // The handler is a cursor shared by several methods; its getters speak of the header set
        // last, so it must be set anew for each section.
        handler.setShdrPtr(header);
        uint32_t flags = handler.getSectFlags();
        uint32_t type = handler.getSectType();
        if (type == SHT_PROGBITS && flags & SHF_ALLOC)
            ++loadableSections;
        else if (type == SHT_SYMTAB && !symTab)
            symTab = header;
        else if (type == SHT_NOBITS && (flags & (SHF_WRITE | SHF_ALLOC)) == (SHF_WRITE | SHF_ALLOC)) {
            ++loadableSections;
            if (!zeroFilled)
                zeroFilled = header;
        }
    }
    return checkOverlaps();
}

// The reader writes into the loadable sections (relocations) and the symbol
// table (resolved values), and reads the headers and tables after that: a
// module in which written contents share bytes with the file header, the
// section table or another section is malformed.
bool Elf::checkOverlaps() {
    const Elf32_Ehdr& header = *elfHdr->get();
    const uint32_t tableEnd = header.e_shoff + header.e_shnum * uint32_t(sizeof(Elf32_Shdr));
    for (unsigned i = 0; i < sectionCount; ++i) {
        const Elf32_Shdr& section = *elfSectTab->getShdrPtr(i);
        if (!hasContents(section))
            continue;
        if (overlaps(section, 0, sizeof(Elf32_Ehdr)) || overlaps(section, header.e_shoff, tableEnd)) {
            problem("section contents overlap the headers");
            return false;
        }
        // Sections that are only read may share bytes with each other; only a written one is
        // compared with the rest.
        if (!isWritten(section))
            continue;
        for (unsigned k = 0; k < sectionCount; ++k) {
            const Elf32_Shdr& other = *elfSectTab->getShdrPtr(k);
            // The sum cannot wrap, since checkSection has already found the other section's
            // contents to lie inside the image.
            if (k != i && hasContents(other) && overlaps(section, other.sh_offset, other.sh_offset + other.sh_size)) {
                problem("section contents overlap another section");
                return false;
            }
        }
    }
    return true;
}

// A NOBITS section occupies no bytes in the image, so its offset and size say nothing about
// overlap.
bool Elf::hasContents(const Elf32_Shdr& section) {
    return section.sh_type != SHT_NOBITS && section.sh_type != 0 && section.sh_size;
}

// Must name every kind of section whose contents are changed: symbol tables by resolveSymbols and
// relocateSymbols, loadable contents by applyRel.
bool Elf::isWritten(const Elf32_Shdr& section) {
    return section.sh_type == SHT_SYMTAB || (section.sh_type == SHT_PROGBITS && section.sh_flags & SHF_ALLOC);
}

// The section's contents share a byte with [begin, end).
bool Elf::overlaps(const Elf32_Shdr& section, uint32_t begin, uint32_t end) {
    // Both ranges are half-open, so neighbours do not overlap: contents at 100 to 120 against
    // [120, 140) fail the second comparison.
    return section.sh_offset < end && begin < section.sh_offset + section.sh_size;
}

// What a section header says must hold inside the image.
bool Elf::checkSection(unsigned index) {
    const Elf32_Shdr& section = *elfSectTab->getShdrPtr(index);
    if (!sectionNames->getStr(section.sh_name)) {
        problem("section name outside the section-name table");
        return false;
    }
    if (section.sh_type != SHT_NOBITS && section.sh_type != 0 && !fits(section.sh_offset, section.sh_size)) {
        problem("section contents outside the image");
        return false;
    }
    // Stays 0 for sections that are not tables, which need no further checks.
    uint32_t entry = 0;
    if (section.sh_type == SHT_SYMTAB)
        entry = sizeof(Elf32_Sym);
    else if (section.sh_type == SHT_REL)
        entry = sizeof(Elf32_Rel);
    else if (section.sh_type == SHT_RELA)
        entry = sizeof(Elf32_Rela);
    if (!entry)
        return true;
    // The tables are later read in place as arrays of structures, so the size must be a whole
    // number of entries and the offset a multiple of 4, which together with the aligned image
    // aligns each entry.
    if (section.sh_entsize != entry || section.sh_size % entry || section.sh_offset % 4) {
        problem("malformed table section");
        return false;
    }
    // A symbol table links to its string table, a relocation section to its symbol table. Only the
    // linked type is tested here; the linked section's own contents are checked when the loop in
    // checkSections reaches it.
    const Elf32_Shdr* linked = elfSectTab->getShdrPtr(section.sh_link);
    uint32_t linkedType = section.sh_type == SHT_SYMTAB ? SHT_STRTAB : SHT_SYMTAB;
    if (!linked || linked->sh_type != linkedType) {
        problem("sh_link out of range");
        return false;
    }
    // For relocations sh_info is the index of the section to patch and later indexes
    // descriptorTable; in a symbol table it has another meaning and is left alone.
    if (section.sh_type != SHT_SYMTAB && section.sh_info >= sectionCount) {
        problem("sh_info out of range");
        return false;
    }
    return true;
}

bool Elf::checkSymbols() {
    // Entry 0 is the reserved null symbol of ELF and is passed over.
    for (uint32_t i = 1; i < symbolCount; ++i) {
        const Elf32_Sym& symbol = symbols[i];
        if (!symbolNames->getStr(symbol.st_name)) {
            problem("st_name outside the string table");
            return false;
        }
        // Indexes above SHN_HIORDINARY are reserved marks such as SHN_ABS and SHN_COMMON, not
        // section numbers, so they are exempt from the range test.
        if (symbol.st_shndx != SHN_UNDEF && symbol.st_shndx <= SHN_HIORDINARY && symbol.st_shndx >= sectionCount) {
            problem("st_shndx out of range");
            return false;
        }
    }
    return true;
}

const char* Elf::symbolName(const Elf32_Sym& symbol) const {
    const char* name = symbolNames->getStr(symbol.st_name);
    return name ? name : "";
}

// The tables form an array ended by a null pointer and are searched in order, so the first table
// that has the name wins. The cast requires each item in them to be a Symbol.
Symbol* Elf::findSymbol(const char* name) {
    if (!tables)
        return nullptr;
    for (VexTableOfSymbols** table = tables; *table; ++table)
        if (HashTableItem* item = (*table)->getItem(name))
            return static_cast<Symbol*>(item);
    return nullptr;
}

void Elf::resolveSymbols() {
    for (uint32_t i = 1; i < symbolCount; ++i) {
        Elf32_Sym& symbol = symbols[i];
        if (symbol.st_shndx != SHN_UNDEF && symbol.st_shndx != SHN_COMMON)
            continue;
        // The tables are asked before space is set aside, so a COMMON symbol that is already
        // defined there shares that definition. SHN_ABS marks the value as final, which keeps
        // relocateSymbols from adding a load address to it. An undefined symbol that is not found
        // is no problem yet; it becomes one when a relocation uses it.
        if (Symbol* found = findSymbol(symbolName(symbol))) {
            symbol.st_value = static_cast<uint32_t>(found->getAddress());
            symbol.st_shndx = SHN_ABS;
        } else if (symbol.st_shndx == SHN_COMMON) {
            placeCommon(symbol);
        }
    }
}

// The COMMON symbol's value is its alignment; it gets the next offset of that
// alignment in the zero-filled section, which grows (and whose own alignment
// rises to the largest COMMON alignment).
void Elf::placeCommon(Elf32_Sym& symbol) {
    if (!zeroFilled)
        return problem("COMMON symbol without a zero-filled section");
    uint32_t alignment = symbol.st_value;
    if (alignment == 0)
        return problem("COMMON symbol with alignment 0");
    uint32_t size = zeroFilled->sh_size;
    // With size 10 and alignment 4 the remainder is 2 and the padding 2, so the symbol goes to
    // offset 12; if it is 8 bytes long, the section grows to 20.
    uint32_t padding = size % alignment ? alignment - size % alignment : 0;
    // The padding is tested first, so that the subtraction in the second test cannot wrap.
    if (padding > UINT32_MAX - size || symbol.st_size > UINT32_MAX - size - padding)
        return problem("COMMON symbols overflow the zero-filled section");
    symbol.st_value = size + padding;
    // From here on the symbol is an ordinary one with an offset in a section, and relocateSymbols
    // adds the load address as for any other.
    symbol.st_shndx = static_cast<uint16_t>(elfSectTab->getShdrIx(zeroFilled));
    zeroFilled->sh_size = symbol.st_value + symbol.st_size;
    if (zeroFilled->sh_addralign < alignment)
        zeroFilled->sh_addralign = alignment;
}

// 0 means success; otherwise the result is minus the number of problems so far.
int Elf::getStatus() { return -static_cast<int>(problems); }

int Elf::getNoOfSections() { return problems ? 0 : loadableSections; }

// The array needs room for getNoOfSections() entries and must live until relocate has run, because
// descriptorTable keeps pointers into it. The caller sets the load addresses in these same
// entries.
void Elf::getSectionDescrs(VexRelocatorSectionDescr* descrs) {
    if (problems || !descrs)
        return;
    ElfSectHdrHandler& handler = *elfSectTab->getSectHdrHandlerPtr();
    VexRelocatorSectionDescr* descr = descrs;
    for (unsigned i = 0; i < sectionCount; ++i) {
        handler.setShdrPtr(elfSectTab->getShdrPtr(i));
        uint32_t flags = handler.getSectFlags();
        uint32_t type = handler.getSectType();
        // This choice of sections must match the one in checkSections; if more were taken here,
        // the caller's array would overflow.
        bool zero = type == SHT_NOBITS && (flags & (SHF_WRITE | SHF_ALLOC)) == (SHF_WRITE | SHF_ALLOC);
        if (!zero && !(type == SHT_PROGBITS && flags & SHF_ALLOC))
            continue;
        // The first match decides, so a section that is both executable and writable counts as
        // code.
        if (zero)
            descr->kind = VexRelocatorSectionDescr::zeroFilled;
        else if (flags & SHF_EXECINSTR)
            descr->kind = VexRelocatorSectionDescr::code;
        else if (flags & SHF_WRITE)
            descr->kind = VexRelocatorSectionDescr::data;
        else
            descr->kind = VexRelocatorSectionDescr::readOnly;
        const char* name = handler.getSectName();
        bool ended = false;
        for (int k = 0; k < VexRelocatorSectionDescr::nameSize; ++k) {
            // Once the NUL is met the name is not read further and the rest is filled with zeros.
            // A name of 12 or more characters fills the field without a NUL.
            ended = ended || !name[k];
            descr->name[k] = ended ? 0 : name[k];
        }
        descr->body = zero ? nullptr : handler.getSectBodyPtr();
        descr->alignment = handler.getSectAlignment();
        descr->size = handler.getSectSize();
        // A placeholder for the caller to replace before relocate, which takes symbol values and
        // relocation places from it.
        descr->loadAddress = 0;
        descriptorTable[i] = descr++;
    }
    described = true;
}

// The argument is not used: the descriptors are reached through descriptorTable, as
// getSectionDescrs recorded them. Faulty entries are counted and passed over, so one call can
// report several.
int Elf::relocate(VexRelocatorSectionDescr*) {
    if (problems)
        return getStatus();
    // A module without loadable sections has no descriptors to fill in, so it may be relocated
    // directly.
    if (!described && loadableSections) {
        problem("relocate called before getSectionDescrs");
        return getStatus();
    }
    if (relocated) {  // a second pass would add the load addresses again
        problem("relocate called twice");
        return getStatus();
    }
    relocated = true;
    // Must come before the relocations, which take the final addresses from the symbol table.
    relocateSymbols();
    ElfSectHdrHandler& handler = *elfSectTab->getSectHdrHandlerPtr();
    for (unsigned i = 0; i < sectionCount; ++i) {
        const Elf32_Shdr& section = *elfSectTab->getShdrPtr(i);
        handler.setShdrPtr(elfSectTab->getShdrPtr(i));
        if (section.sh_type != SHT_REL && section.sh_type != SHT_RELA)
            continue;
        if (section.sh_flags & SHF_ALLOC) {
            console << "Elf::relocate found loadable relocation :-(\n";
            ++problems;
            continue;
        }
        // Relocations for sections that are not loaded are dropped without counting as a problem.
        if (!isLoaded(handler.getRelated()))
            continue;
        if (section.sh_type == SHT_REL)
            relocateSection<Elf32_Rel>(section);
        else
            relocateSection<Elf32_Rela>(section);
    }
    return getStatus();
}

// Turns section offsets into addresses: a symbol at offset 0x20 of a section loaded at 0x1000
// becomes 0x1020. Symbols in sections that are not loaded keep their values.
void Elf::relocateSymbols() {
    for (uint32_t i = 0; i < symbolCount; ++i) {
        Elf32_Sym& symbol = symbols[i];
        if (symbolType(symbol.st_info) > STT_SECTION)
            continue;
        if (symbol.st_shndx != SHN_UNDEF && symbol.st_shndx <= SHN_HIORDINARY) {
            if (isLoaded(symbol.st_shndx))
                symbol.st_value += descriptorTable[symbol.st_shndx]->loadAddress;
        } else if (symbol.st_shndx == SHN_ABS) {
            synthesiseSectionSymbol(symbol, symbolName(symbol));
        }
    }
}

// __start_X, __stop_X and __size_X of a loaded section X.
void Elf::synthesiseSectionSymbol(Elf32_Sym& symbol, const char* name) {
    const SectionSymbol* kind = nullptr;
    for (const SectionSymbol* candidate : sectionSymbols)
        if (startsWith(name, candidate->prefix))
            kind = candidate;
    if (!kind)
        return;
    // For "__stop_.data" the skip of 7 leaves ".data"; loaded at 0x4000 with size 0x200, it gives
    // 0x4200. The first section of that name is taken, and without one the symbol stays as it was.
    for (unsigned i = 0; i < sectionCount; ++i) {
        if (!descriptorTable[i] || !descriptorNameIs(*descriptorTable[i], name + kind->skip))
            continue;
        const VexRelocatorSectionDescr& section = *descriptorTable[i];
        if (kind == &sectionStart)
            symbol.st_value = section.loadAddress;
        else if (kind == &sectionStop)
            symbol.st_value = section.loadAddress + section.size;
        else
            symbol.st_value = section.size;
        // Replaces binding and type together; getTableOfSymbols chooses its symbols by the binding
        // held here.
        symbol.st_info = localObject;
        return;
    }
}

template <class Entry>
void Elf::relocateSection(const Elf32_Shdr& section) {
    const VexRelocatorSectionDescr& place = *descriptorTable[section.sh_info];
    // The indexes in the entries count within the linked table, but symbols holds only the first
    // symbol table, so any other would yield the wrong symbols.
    if (elfSectTab->getShdrPtr(section.sh_link) != symTab)
        return problem("relocations against another symbol table");
    auto* entries = reinterpret_cast<const Entry*>(image + section.sh_offset);
    for (uint32_t i = 0; i < section.sh_size / sizeof(Entry); ++i) {
        const Entry& entry = entries[i];
        if (relocationSymbol(entry.r_info) >= symbolCount) {
            problem("relocation symbol index out of range");
            continue;
        }
        // REL entries are 8 bytes and RELA entries 12, so the size tells at compile time which
        // handler fits the entry type.
        if constexpr (sizeof(Entry) == sizeof(Elf32_Rel))
            applyRel(entry, place);
        else
            reportRela(entry, place);
    }
}

// Writes why a symbol cannot serve a relocation at `where`; false when it can.
bool Elf::reportUnusable(const Elf32_Sym& symbol, const char* name, uint32_t where, const char* prefix) {
    if (symbol.st_shndx == SHN_UNDEF) {
        if (!symbol.st_value && !symbol.st_name)
            return true;  // the null symbol: nothing to do
        console << prefix << "symbol " << name << " is undefined at " << where << "\n";
    } else if (symbol.st_shndx == SHN_COMMON) {
        console << prefix << "symbol " << name << " is Common at " << symbol.st_value << "\n";
    } else {
        return false;
    }
    ++problems;
    return true;
}

// The addend is the value already in the field, so the result is added to it instead of replacing
// it. The bytes are changed at body, while the values are worked out for loadAddress; the two may
// differ.
void Elf::applyRel(const Elf32_Rel& entry, const VexRelocatorSectionDescr& place) {
    const Elf32_Sym& symbol = symbols[relocationSymbol(entry.r_info)];
    const char* name = symbolName(symbol);
    uint32_t address = place.loadAddress + entry.r_offset;
    if (reportUnusable(symbol, name, address - 1, "Elf::doRela: "))
        return;
    uint32_t type = relocationType(entry.r_info);
    if (type != R_386_32 && type != R_386_PC32) {
        console << "Elf::doRel: Unhandled rel, info is: " << reinterpret_cast<void*>(uintptr_t(entry.r_info))
                << ", affected symName is: " << name << "\n";
        ++problems;
        return;
    }
    // A zero-filled section has no body to patch. The offset is compared with the size first, so
    // the subtraction cannot wrap; in a section of 16 bytes the last offset that holds a whole
    // field is 12.
    if (!place.body || entry.r_offset > place.size || place.size - entry.r_offset < 4) {
        problem("relocation outside its section");
        return;
    }
    char* field = place.body + entry.r_offset;
    // For R_386_PC32 with the symbol at 0x2000, the field at 0x1010 and an addend of -4, the value
    // is 0xFF0 and the field becomes 0xFEC; counted from the next instruction at 0x1014, that
    // reaches 0x2000. Backward distances work through unsigned wrap-around.
    uint32_t value = type == R_386_32 ? symbol.st_value : symbol.st_value - address;
    writeLittle(field, readLittle(field) + value);
}

// Relocations with explicit addends are not applied: except for those on the null symbol, each one
// counts as a problem, so the module fails.
void Elf::reportRela(const Elf32_Rela& entry, const VexRelocatorSectionDescr& place) {
    const Elf32_Sym& symbol = symbols[relocationSymbol(entry.r_info)];
    const char* name = symbolName(symbol);
    if (reportUnusable(symbol, name, place.loadAddress + entry.r_offset, "Elf::doRela: "))
        return;
    console << "Elf::doRela: Unhandled rela, info is: " << entry.r_info << ", affected symName is: " << name << "\n";
    ++problems;
}

// The caller owns the table returned. Before relocate, symbols defined in sections still hold
// offsets, so it should be called afterwards to get addresses. Null means earlier problems or a
// failure to build the table.
VexTableOfSymbols* Elf::getTableOfSymbols() {
    if (problems)
        return nullptr;
    auto* table = new VexTableOfSymbols();
    if (!table || !table->numberOfBuckets()) {
        delete table;
        return nullptr;
    }
    for (uint32_t i = 1; i < symbolCount; ++i) {
        const Elf32_Sym& symbol = symbols[i];
        uint8_t binding = symbolBinding(symbol.st_info);
        if ((binding != STB_GLOBAL && binding != STB_WEAK) || symbol.st_shndx == SHN_UNDEF)
            continue;
        char* name = const_cast<char*>(symbolName(symbol));
        // Of several symbols with the same name the first is kept.
        if (table->getItem(name))
            continue;
        auto* item = new Symbol(name, symbol.st_value);
        // A failed insertion gives up the whole table, so the caller never gets a partly filled
        // one.
        if (!item || table->addItem(item) != 0) {
            delete item;
            delete table;
            return nullptr;
        }
    }
    return table;
}

// Takes the bits under the mask from value and the others from word: 0x12345678 with value 0xABCD
// and mask 0xFFFF gives 0x1234ABCD.
uint32_t Elf::adjust_word(uint32_t word, uint32_t value, uint32_t mask) { return (word & ~mask) | (value & mask); }
