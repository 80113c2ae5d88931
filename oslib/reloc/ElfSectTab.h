// The section header array of the image, with one handler it owns.
#pragma once
#include "oslib/reloc/ElfSectHdrHandler.h"

class ElfSectTab {
public:
    // Without memory for the handler getSectHdrHandlerPtr is 0.
    ElfSectTab(char* image, unsigned count, Elf32_Shdr* headers, char* names);
    ~ElfSectTab();

    unsigned getNsect() const { return count; }
    // The header of section i, or 0 when there is no such section.
    Elf32_Shdr* getShdrPtr(unsigned i) const { return i < count ? &headers[i] : nullptr; }
    ElfSectHdrHandler* getSectHdrHandlerPtr() const { return handler; }
    unsigned getShdrIx(const Elf32_Shdr* header) const { return static_cast<unsigned>(header - headers); }

private:
    ElfSectTab(const ElfSectTab&);
    ElfSectTab& operator=(const ElfSectTab&);
    unsigned count;
    Elf32_Shdr* headers;
    ElfSectHdrHandler* handler;
};
