#include "oslib/reloc/ElfSectTab.h"

ElfSectTab::ElfSectTab(char* image, unsigned count, Elf32_Shdr* headers, char* names)
    : count(count), headers(headers), handler(new ElfSectHdrHandler(image, names)) {}

ElfSectTab::~ElfSectTab() { delete handler; }
