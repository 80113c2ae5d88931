/*
 * Recognises an ELF header at the start of an image and finds the section headers and section
 * names by adding the header's offsets to the image address.
 */
#include "oslib/reloc/ElfHdr.h"
#include "oslib/runtime/Ostream.h"

namespace {
Ostream console;

bool hasMagic(const char* image) {
    return image[0] == 0x7F && image[1] == 'E' && image[2] == 'L' && image[3] == 'F';
}
}  // namespace

// Passes exactly the header's size, so the length test holds and the magic alone decides.
ElfHdr::ElfHdr(char* image) : ElfHdr(image, sizeof(Elf32_Ehdr)) {}

ElfHdr::ElfHdr(char* image, uint32_t length) : header(reinterpret_cast<Elf32_Ehdr*>(image)), elf(false) {
    // The length is tested first, so an image shorter than 52 bytes is rejected before its magic
    // is read.
    elf = length >= sizeof(Elf32_Ehdr) && hasMagic(image);
    if (!elf)
        console << "Not an Elf File\n";
}

Elf32_Shdr* ElfHdr::getShAddr() const {
    return reinterpret_cast<Elf32_Shdr*>(reinterpret_cast<char*>(header) + header->e_shoff);
}

char* ElfHdr::getShStrTab() const {
    return reinterpret_cast<char*>(header) + getShAddr()[header->e_shstrndx].sh_offset;
}
