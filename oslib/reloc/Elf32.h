// The ELF32 records of an i386 relocatable object (little-endian), as the
// System V gABI and the i386 psABI define them.
#pragma once
#include <stdint.h>

// The record is laid over the image's own bytes, so field order and widths are the file layout: 16
// + 2×2 + 5×4 + 6×2 = 52 bytes, with no padding. Adding or widening a field shifts those behind
// it.
struct Elf32_Ehdr {
    uint8_t e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint32_t e_entry;
    uint32_t e_phoff;
    uint32_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};
static_assert(sizeof(Elf32_Ehdr) == 52, "ELF32 file header");

// Section headers are indexed as an array inside the image, so the 40 bytes of this struct are
// also the step from one header to the next.
struct Elf32_Shdr {
    uint32_t sh_name;
    uint32_t sh_type;
    uint32_t sh_flags;
    uint32_t sh_addr;
    uint32_t sh_offset;
    uint32_t sh_size;
    uint32_t sh_link;
    uint32_t sh_info;
    uint32_t sh_addralign;
    uint32_t sh_entsize;
};
static_assert(sizeof(Elf32_Shdr) == 40, "ELF32 section header");

// The value, size and section index can be rewritten in place, since the record lies in the image
// itself.
struct Elf32_Sym {
    uint32_t st_name;
    uint32_t st_value;
    uint32_t st_size;
    uint8_t st_info;
    uint8_t st_other;
    uint16_t st_shndx;
};
static_assert(sizeof(Elf32_Sym) == 16, "ELF32 symbol");

struct Elf32_Rel {
    uint32_t r_offset;
    uint32_t r_info;
};
static_assert(sizeof(Elf32_Rel) == 8, "ELF32 REL entry");

// REL's eight bytes plus an explicit signed addend; a REL entry has its addend in the word being
// relocated.
struct Elf32_Rela {
    uint32_t r_offset;
    uint32_t r_info;
    int32_t r_addend;
};
static_assert(sizeof(Elf32_Rela) == 12, "ELF32 RELA entry");

namespace elf {
constexpr uint8_t classElf32 = 1;
constexpr uint8_t dataLittleEndian = 1;
constexpr uint16_t typeRelocatable = 1;
constexpr uint16_t machine386 = 3;

constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_STRTAB = 3;
constexpr uint32_t SHT_RELA = 4;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_REL = 9;

constexpr uint32_t SHF_WRITE = 1;
constexpr uint32_t SHF_ALLOC = 2;
constexpr uint32_t SHF_EXECINSTR = 4;

constexpr uint16_t SHN_UNDEF = 0;
// The last index that can name a real section header. The special values below, 0xFFF1 and 0xFFF2,
// lie above it and must not be used to index the header array.
constexpr uint16_t SHN_HIORDINARY = 0xFEFF;
constexpr uint16_t SHN_ABS = 0xFFF1;
constexpr uint16_t SHN_COMMON = 0xFFF2;

constexpr uint8_t STB_GLOBAL = 1;
constexpr uint8_t STB_WEAK = 2;
constexpr uint8_t STT_SECTION = 3;
constexpr uint8_t localObject = 1;  // st_info of a local OBJECT symbol

constexpr uint32_t R_386_32 = 1;
constexpr uint32_t R_386_PC32 = 2;

// The high four bits: st_info 0x12 gives binding 1 (global) and type 2.
inline uint8_t symbolBinding(uint8_t info) { return info >> 4; }
inline uint8_t symbolType(uint8_t info) { return info & 0xF; }
// The upper 24 bits index the symbol table and the low 8 are the type: r_info 0x502 means symbol 5
// with R_386_PC32.
inline uint32_t relocationSymbol(uint32_t info) { return info >> 8; }
inline uint32_t relocationType(uint32_t info) { return info & 0xFF; }
}  // namespace elf
