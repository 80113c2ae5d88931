/*
 * Finds data objects by name in the ELF symbol table of the running executable. The first lookup
 * reads the whole file and builds a map from name to link-time value; later lookups reuse that map
 * and the load bias, which find adds to get a run-time address. A file that can't be read, isn't
 * ELF or has no symbol table gives an empty map, so every lookup answers null.
 */
#include "platform/hosted/ProgramSymbols.h"
#include <elf.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace ProgramSymbols {
namespace {

using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);
using Sym = ElfW(Sym);

// Name to link-time value; a value of 0 marks a name seen twice.
using Table = std::unordered_map<std::string, uintptr_t>;

std::vector<char> readProgram() {
    std::vector<char> bytes;
    FILE* f = fopen("/proc/self/exe", "rb");
    if (f == nullptr)
        return bytes;
    char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

// Comparing the offset first keeps the subtraction from wrapping, and no sum is formed that could
// overflow. With 100 bytes, offset 90 and length 20, 20 <= 10 fails.
bool inside(const std::vector<char>& bytes, size_t offset, size_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

Table readTable() {
    Table table;
    std::vector<char> bytes = readProgram();
    if (!inside(bytes, 0, sizeof(Ehdr)) || memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        return table;
    const auto* header = reinterpret_cast<const Ehdr*>(bytes.data());
    if (!inside(bytes, header->e_shoff, size_t(header->e_shnum) * sizeof(Shdr)))
        return table;
    const auto* sections = reinterpret_cast<const Shdr*>(bytes.data() + header->e_shoff);
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        const Shdr& symtab = sections[i];
        if (symtab.sh_type != SHT_SYMTAB || symtab.sh_link >= header->e_shnum)
            continue;
        // A symbol table's sh_link is the index of the section holding its names.
        const Shdr& strtab = sections[symtab.sh_link];
        if (!inside(bytes, symtab.sh_offset, symtab.sh_size) || !inside(bytes, strtab.sh_offset, strtab.sh_size))
            continue;
        const auto* symbols = reinterpret_cast<const Sym*>(bytes.data() + symtab.sh_offset);
        const char* names = bytes.data() + strtab.sh_offset;
        for (size_t k = 0; k < symtab.sh_size / sizeof(Sym); ++k) {
            const Sym& s = symbols[k];
            if (ELF32_ST_TYPE(s.st_info) != STT_OBJECT || s.st_name >= strtab.sh_size)
                continue;
            // strnlen stops at the end of the string table, should the last name lack its
            // terminator.
            std::string name(names + s.st_name, strnlen(names + s.st_name, strtab.sh_size - s.st_name));
            auto [at, added] = table.emplace(name, s.st_value);
            // Zero also stays zero for a third or later symbol of that name.
            if (!added)
                at->second = 0;
        }
    }
    return table;
}

// The main program's load bias: the first object dl_iterate_phdr reports.
uintptr_t loadBias() {
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            *static_cast<uintptr_t*>(data) = info->dlpi_addr;
            // Nonzero ends the iteration after the first object.
            return 1;
        },
        &bias);
    return bias;
}

}  // namespace

void* find(const char* name) {
    static const Table table = readTable();
    static const uintptr_t bias = loadBias();
    auto at = table.find(name);
    if (at == table.end() || at->second == 0)
        return nullptr;
    // For example, value 0x4010 with bias 0x10000 gives 0x14010; a program linked at a fixed
    // address has bias 0.
    return reinterpret_cast<void*>(bias + at->second);
}

}  // namespace ProgramSymbols
