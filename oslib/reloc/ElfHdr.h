// The image as an ELF file header.
#pragma once
#include <stdint.h>
#include "oslib/reloc/Elf32.h"

class ElfHdr {
public:
    // Writes "Not an Elf File\n" on the console when the magic is absent.
    explicit ElfHdr(char* image);
    // The same, for an image of known length: a header that does not fit
    // counts as absent.
    ElfHdr(char* image, uint32_t length);

    // The magic is there (and the header fits).
    bool isElf() const { return elf; }
    unsigned getShNo() const { return header->e_shnum; }
    Elf32_Shdr* getShAddr() const;
    // The section-name table: image + sh_offset of section e_shstrndx.
    char* getShStrTab() const;
    const Elf32_Ehdr* get() const { return header; }

private:
    Elf32_Ehdr* header;
    bool elf;
};
