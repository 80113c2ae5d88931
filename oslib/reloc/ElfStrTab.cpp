/*
 * Locates a string table through its section header and yields strings that end within it.
 */
#include "oslib/reloc/ElfStrTab.h"
#include "oslib/reloc/ElfSectTab.h"

ElfStrTab::ElfStrTab(char* image, ElfSectTab* sections, unsigned index) : start(nullptr), size(0) {
    Elf32_Shdr* header = sections->getShdrPtr(index);
    if (header) {
        start = image + header->sh_offset;
        size = header->sh_size;
    }
}

char* ElfStrTab::getStr(uint32_t offset) const {
    // An offset at or past size skips the loop and gives null, as does an empty table.
    for (uint32_t i = offset; i < size; ++i)
        if (!start[i])
            return start + offset;
    return nullptr;
}
