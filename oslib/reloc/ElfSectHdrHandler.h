// Access to one section header at a time (the current one), or to a given one.
#pragma once
#include <stdint.h>
#include "oslib/reloc/Elf32.h"

// Reads header fields straight from the image. The getters without an argument work on the current
// header, which starts as null, so setShdrPtr must come before them; those taking a header neither
// use nor change the current one.
class ElfSectHdrHandler {
public:
    ElfSectHdrHandler(char* moduleImage, char* sectionNames)
        : image(moduleImage), names(sectionNames), current(nullptr) {}

    void setShdrPtr(Elf32_Shdr* header) { current = header; }
    char* getSectName() const { return getSectName(current); }
    // sh_name is a byte offset into the name table, not an index of a name.
    char* getSectName(const Elf32_Shdr* header) const { return names + header->sh_name; }
    uint32_t getSectType() const { return current->sh_type; }
    uint32_t getSectType(const Elf32_Shdr* header) const { return header->sh_type; }
    uint32_t getSectFlags() const { return current->sh_flags; }
    uint32_t getSectFlags(const Elf32_Shdr* header) const { return header->sh_flags; }
    char* getSectBodyPtr() const { return image + current->sh_offset; }
    uint32_t getSectSize() const { return current->sh_size; }
    // Writes into the image's own header, so whoever reads that section header later sees the new
    // size.
    void setSectSize(uint32_t size) { current->sh_size = size; }
    uint32_t getSectAlignment() const { return current->sh_addralign; }
    // sh_link and sh_info of a REL or RELA section, else 0.
    uint32_t getSymTab() const { return isRelocation() ? current->sh_link : 0; }
    uint32_t getRelated() const { return isRelocation() ? current->sh_info : 0; }

private:
    // Other section types use sh_link and sh_info for different things, so the two getters above
    // answer 0 for them.
    bool isRelocation() const { return current->sh_type == elf::SHT_REL || current->sh_type == elf::SHT_RELA; }
    char* image;
    char* names;
    Elf32_Shdr* current;
};
