// One string table of the image.
#pragma once
#include <stdint.h>

class ElfSectTab;

class ElfStrTab {
public:
    // The string table of section `index` (empty when that is no section).
    ElfStrTab(char* image, ElfSectTab* sections, unsigned index);
    // The string at offset, or 0 when it does not end inside the table.
    char* getStr(uint32_t offset) const;

private:
    char* start;
    uint32_t size;
};
