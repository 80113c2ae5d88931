// Relocates KORAL-side modules with the operating system's relocator
// (VexRelocator) against one table of symbols, as a loader would: each
// module's loaded sections get addresses of their own, the relocations are
// applied to a copy of the file. Prints, per module, "module PATH status N"
// and each line the relocator wrote, as "said LINE".
//
// usage: module_relocate SYMBOLS MODULE...   (SYMBOLS: one name a line)
#include "oslib/reloc/VexRelocator.h"
#include "oslib/tests/SymbolStandIn.h"
#include "platform/koral/TestKernel.h"
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Addresses are never used: nothing of a module runs here.
constexpr unsigned long symbolBase = 0x10000000;
constexpr uint32_t sectionBase = 0x40000000;

bool readFile(const char* path, std::vector<uint32_t>& words, uint32_t& length) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    length = static_cast<uint32_t>(bytes.size());
    words.assign((bytes.size() + 3) / 4, 0);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return true;
}

int relocate(const char* path, VexTableOfSymbols** tables, TestKernel& kernel) {
    std::vector<uint32_t> words;
    uint32_t length;
    if (!readFile(path, words, length)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    kernel.printed.clear();
    int status;
    {
        VexRelocator relocator(reinterpret_cast<char*>(words.data()), length, tables);
        std::vector<VexRelocatorSectionDescr> descrs(relocator.getNoOfSections());
        relocator.getSectionDescrs(descrs.data());
        uint32_t next = sectionBase;
        for (auto& d : descrs) {
            uint32_t align = d.alignment ? d.alignment : 1;
            d.loadAddress = (next + align - 1) / align * align;
            next = d.loadAddress + d.size + 0x10;
        }
        relocator.relocateSections(descrs.data());
        status = relocator.getStatus();
        destroyTable(relocator.getTableOfSymbols());
    }
    std::printf("module %s status %d\n", path, status);
    std::istringstream said(kernel.printed);
    for (std::string line; std::getline(said, line);)
        std::printf("said %s\n", line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: module_relocate SYMBOLS MODULE...\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> names;
    for (std::string name; std::getline(list, name);)
        if (!name.empty())
            names.push_back(name);

    TestKernel kernel;
    VexTableOfSymbols* table = makeTable(VexTableOfSymbols::defaultSize);
    for (size_t i = 0; i < names.size(); ++i) {
        Symbol* symbol = makeSymbol(names[i].c_str(), symbolBase + 16 * i);
        if (table->addItem(symbol) != 0) {
            std::fprintf(stderr, "symbol %s entered twice\n", names[i].c_str());
            return 1;
        }
    }
    VexTableOfSymbols* tables[] = {table, nullptr};
    int result = 0;
    for (int i = 2; i < argc && result == 0; ++i)
        result = relocate(argv[i], tables, kernel);
    destroyTable(table);
    return result;
}
