/*
 * Pairs the image's section headers with a heap-allocated handler that lives as long as the table;
 * the headers themselves are not freed.
 */
#include "oslib/reloc/ElfSectTab.h"

ElfSectTab::ElfSectTab(char* image, unsigned headerCount, Elf32_Shdr* sectionHeaders, char* names)
    : count(headerCount), headers(sectionHeaders), handler(new ElfSectHdrHandler(image, names)) {}

ElfSectTab::~ElfSectTab() { delete handler; }
