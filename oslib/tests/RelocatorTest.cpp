// The relocator against GNU ld: gcc -m32 fixtures relocated at chosen
// addresses must equal what ld makes of them at the same addresses, and the
// relocated code must run in this (32-bit) process.
#include "oslib/reloc/Elf.h"
#include "oslib/reloc/VexRelocator.h"
#include "oslib/tests/OslibTestKernel.h"
#include "oslib/tests/SymbolStandIn.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <vector>

// C linkage keeps the symbol name plain, as the fixtures refer to it. The tests put this
// function's address into the tables of outside symbols.
extern "C" int outside_add(int a, int b) { return a + b; }

namespace {

namespace fs = std::filesystem;
const std::string fixtures = OSLIB_FIXTURE_DIR;

// A module image: word-aligned bytes of a file, patched in place by tests.
struct Image {
    // Held as words so that the ELF structures read through casts are aligned to four bytes.
    std::vector<uint32_t> words;
    // The exact byte count of the file. Tests lower it to make the image look truncated while the
    // words stay in place.
    uint32_t length = 0;

    explicit Image(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        length = static_cast<uint32_t>(bytes.size());
        // Rounded up to whole words, 5 bytes giving 2 words; resize leaves the spare bytes zero.
        words.resize((bytes.size() + 3) / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    char* data() { return reinterpret_cast<char*>(words.data()); }
    Elf32_Ehdr& header() { return *reinterpret_cast<Elf32_Ehdr*>(data()); }
    // Nothing is checked here: the table offset and index are used as they stand. A test that
    // damages an image must therefore look up what it needs before it breaks the headers.
    Elf32_Shdr& section(unsigned i) { return reinterpret_cast<Elf32_Shdr*>(data() + header().e_shoff)[i]; }
    const char* sectionName(unsigned i) { return data() + section(header().e_shstrndx).sh_offset + section(i).sh_name; }
    // Returns the first section of that name. A missing one is recorded as a failure and index 0
    // is returned, so the caller goes on with the wrong section rather than stopping.
    unsigned sectionIndex(const std::string& name) {
        for (unsigned i = 0; i < header().e_shnum; ++i)
            if (name == sectionName(i))
                return i;
        ADD_FAILURE() << "no section " << name;
        return 0;
    }
    Elf32_Sym* symbols() { return reinterpret_cast<Elf32_Sym*>(data() + section(sectionIndex(".symtab")).sh_offset); }
    // The symbol table's sh_link names the string table that holds its names. The result is a
    // reference into the image, so assigning to its fields patches the module; a missing name
    // records a failure and gives symbol 0.
    Elf32_Sym& symbol(const std::string& name) {
        Elf32_Shdr& table = section(sectionIndex(".symtab"));
        const char* names = data() + section(table.sh_link).sh_offset;
        for (unsigned i = 0; i < table.sh_size / sizeof(Elf32_Sym); ++i)
            if (name == names + symbols()[i].st_name)
                return symbols()[i];
        ADD_FAILURE() << "no symbol " << name;
        return symbols()[0];
    }
    Elf32_Rel* relocations(const std::string& name, unsigned* count) {
        Elf32_Shdr& rel = section(sectionIndex(name));
        *count = rel.sh_size / sizeof(Elf32_Rel);
        return reinterpret_cast<Elf32_Rel*>(data() + rel.sh_offset);
    }
    // The names of the loadable sections, in section order.
    std::vector<std::string> loadableNames() {
        // These names are matched to the relocator's descriptors by index, so the selection and
        // its order must be the same as the relocator's.
        std::vector<std::string> names;
        for (unsigned i = 0; i < header().e_shnum; ++i) {
            auto& s = section(i);
            bool progbits = s.sh_type == elf::SHT_PROGBITS && s.sh_flags & elf::SHF_ALLOC;
            // The two lowest flags are write and alloc; a zero-filled section needs both to count.
            bool nobits = s.sh_type == elf::SHT_NOBITS && (s.sh_flags & 3) == 3;
            if (progbits || nobits)
                names.push_back(sectionName(i));
        }
        return names;
    }
};

struct TempDir {
    fs::path path;
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/oslib-reloc-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Executable memory for relocated code, given back when the test ends.
struct Arena {
    static constexpr size_t size = 1 << 20;
    // Writable for copying the sections in and executable for calling them afterwards. A failed
    // mmap gives MAP_FAILED, not null.
    char* base = static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ~Arena() { munmap(base, size); }
};

// The fatal assertion returns from this function only; the calling code continues after a failed
// command.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::vector<char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every relocation the toolchain emitted is one the relocator handles.
void expectHandledRelocationTypes(Image& image) {
    // Run before relocating, so a toolchain that emits something else is reported as such and not
    // as a relocator error. RELA sections are ruled out as a whole, and REL entries must be one of
    // two types.
    for (unsigned i = 0; i < image.header().e_shnum; ++i) {
        ASSERT_NE(image.section(i).sh_type, elf::SHT_RELA) << "toolchain emitted RELA: " << image.sectionName(i);
        if (image.section(i).sh_type != elf::SHT_REL)
            continue;
        unsigned count;
        Elf32_Rel* rel = image.relocations(image.sectionName(i), &count);
        for (unsigned k = 0; k < count; ++k) {
            uint32_t type = elf::relocationType(rel[k].r_info);
            ASSERT_TRUE(type == elf::R_386_32 || type == elf::R_386_PC32)
                << "toolchain emitted relocation type " << type << " in " << image.sectionName(i);
        }
    }
}

// A relocated module in the arena.
struct Loaded {
    // Holds the descriptors, with names[i] belonging to descrs[i], and owns the symbol table taken
    // from the relocator. That table stays null when the module was refused.
    std::vector<VexRelocatorSectionDescr> descrs;
    std::vector<std::string> names;
    VexTableOfSymbols* symbols = nullptr;
    ~Loaded() { destroyTable(symbols); }

    // Needs a symbol table, so callers check symbols first. An unknown name records a failure and
    // yields 0.
    unsigned long address(const char* name) {
        auto* symbol = static_cast<Symbol*>(symbols->getItem(name));
        EXPECT_NE(symbol, nullptr) << name;
        return symbol ? symbol->getAddress() : 0;
    }
    // Casts the address to a plain function pointer, so the type given must match the C function
    // in the fixture.
    template <class Function>
    Function* function(const char* name) {
        return reinterpret_cast<Function*>(address(name));
    }
    const VexRelocatorSectionDescr& descr(const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return descrs[i];
        ADD_FAILURE() << "no section " << name;
        return descrs[0];
    }
};

// Relocates the image at aligned places of the arena, copies the sections
// there, and fills `loaded`; returns the relocator's status.
int relocateInto(Image& image, VexTableOfSymbols** tables, Arena& arena, Loaded& loaded) {
    // The order is fixed: fetch the descriptors, choose a load address for each, relocate, and
    // only then copy. Relocation patches the bodies inside the image, so copying earlier would put
    // unpatched code into the arena.
    VexRelocator relocator(image.data(), image.length, tables);
    int n = relocator.getNoOfSections();
    loaded.descrs.resize(n);
    if (n > 0)  // the image's own headers are sound enough to read
        loaded.names = image.loadableNames();
    relocator.getSectionDescrs(loaded.descrs.data());
    uint32_t offset = 0x100;  // address 0 of the arena is never a section
    for (auto& d : loaded.descrs) {
        uint32_t align = d.alignment ? d.alignment : 1;
        // Rounds up to the next multiple of the alignment: 0x105 with alignment 16 becomes 0x114 /
        // 16 * 16 = 0x110.
        offset = (offset + align - 1) / align * align;
        // The address fits in 32 bits because the tests run as a 32-bit process.
        d.loadAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arena.base)) + offset;
        // Leaves at least 16 bytes between sections, so they are never adjacent.
        offset += d.size + 0x10;
    }
    int status = relocator.relocateSections(loaded.descrs.data());
    for (auto& d : loaded.descrs) {
        auto* to = reinterpret_cast<char*>(static_cast<uintptr_t>(d.loadAddress));
        // A descriptor without a body is a zero-filled section: there is nothing to copy, only
        // memory to clear.
        if (d.body)
            std::memcpy(to, d.body, d.size);
        else
            std::memset(to, 0, d.size);
    }
    // Fetched whatever the status; after a refusal it is null, which the tests check.
    loaded.symbols = relocator.getTableOfSymbols();
    return status;
}

// Links the plain module with GNU ld at the same addresses (COMMON symbols
// and the section symbols given explicitly) and compares each loaded
// PROGBITS section byte for byte.
void compareWithLd(Loaded& loaded, TempDir& dir) {
    // Each loaded section gets an output section of the same name at the address the arena gave
    // it, so position-dependent words must come out equal.
    std::string script = "SECTIONS {\n";
    for (size_t i = 0; i < loaded.descrs.size(); ++i) {
        char line[200];
        const std::string& name = loaded.names[i];
        std::snprintf(line, sizeof line, "  %s 0x%x : { *(%s) }\n", name.c_str(), loaded.descrs[i].loadAddress,
                      name.c_str());
        script += line;
    }
    script += "  /DISCARD/ : { *(.comment) *(.note.GNU-stack) }\n}\n";
    char symbols[400];
    // ld has to be told what the relocator worked out itself: the outside function, the places
    // chosen for the COMMON symbols, and the start, end and size of mytab.
    std::snprintf(symbols, sizeof symbols,
                  "outside_add = 0x%lx;\ncounter = 0x%lx;\nwide_common = 0x%lx;\n"
                  "__start_mytab = ADDR(mytab);\n__stop_mytab = ADDR(mytab) + SIZEOF(mytab);\n"
                  "__size_mytab = SIZEOF(mytab);\n",
                  reinterpret_cast<unsigned long>(&outside_add), loaded.address("counter"),
                  loaded.address("wide_common"));
    script += symbols;
    std::ofstream(dir.path / "oracle.ld") << script;
    fs::path linked = dir.path / "linked";
    // This is module.o even when the image under test was module_abs.o, so both fixtures have to
    // produce the same section bytes.
    run("ld -m elf_i386 --no-warn-rwx-segments -e fixture_main -T " + (dir.path / "oracle.ld").string() + " " + fixtures + "/module.o -o " +
        linked.string());
    for (size_t i = 0; i < loaded.descrs.size(); ++i) {
        const auto& d = loaded.descrs[i];
        // Zero-filled sections have no bytes in the file to compare.
        if (!d.body)
            continue;
        fs::path bin = dir.path / ("section" + std::to_string(i));
        run("objcopy -O binary -j " + loaded.names[i] + " " + linked.string() + " " + bin.string());
        // Reads the copy in the arena, which is also the code that is run afterwards.
        auto* ours = reinterpret_cast<const char*>(static_cast<uintptr_t>(d.loadAddress));
        EXPECT_EQ(readFile(bin), std::vector<char>(ours, ours + d.size)) << loaded.names[i];
    }
}

// One fixture and the way its mytab symbols get their values: from entries in the outside table
// that must be replaced, or with no such entries at all.
struct SectionSymbolPath {
    const char* module;
    bool tableSuppliesSectionSymbols;
};

class AgainstLd : public ::testing::TestWithParam<SectionSymbolPath> {};

// Relocates one fixture, compares the result with ld's and then calls into it. The byte comparison
// covers sections that have contents; the calls also exercise the zero-filled memory and the call
// out to outside_add.
TEST_P(AgainstLd, RelocatedBytesMatchAndTheCodeRuns) {
    TestKernel kernel;
    TempDir dir;
    Arena arena;
    ASSERT_NE(arena.base, MAP_FAILED);
    Image image(fixtures + "/" + GetParam().module);
    expectHandledRelocationTypes(image);

    VexTableOfSymbols outside(7);
    outside.addItem(makeSymbol("outside_add", reinterpret_cast<unsigned long>(&outside_add)));
    if (GetParam().tableSuppliesSectionSymbols)
        for (const char* name : {"__start_mytab", "__stop_mytab", "__size_mytab"})
            outside.addItem(makeSymbol(name, 0xDEAD0000));  // any value: replaced for the loaded section
    // The null pointer ends the array of tables.
    VexTableOfSymbols* tables[] = {&outside, nullptr};

    Loaded loaded;
    ASSERT_EQ(relocateInto(image, tables, arena, loaded), 0) << kernel.printed;
    // A successful relocation prints nothing, so a stray message fails the test even when the
    // status is 0.
    EXPECT_EQ(kernel.printed, "");
    ASSERT_NE(loaded.symbols, nullptr);
    compareWithLd(loaded, dir);

    EXPECT_EQ(loaded.function<int(int)>("fixture_main")(5), 15 + 40 + 'l');
    EXPECT_EQ(loaded.function<int()>("table_sum")(), 1 * 10 + 2 * 20 + 3 * 30);
    EXPECT_EQ(loaded.function<unsigned()>("table_size")(), 3 * 8u);
    EXPECT_EQ(loaded.function<int()>("bump")(), 6);
    EXPECT_EQ(loaded.function<int()>("read_state")(), 6 * 1000 + 100 + 2);
}

INSTANTIATE_TEST_SUITE_P(SectionSymbols, AgainstLd,
                         ::testing::Values(SectionSymbolPath{"module.o", true},
                                           SectionSymbolPath{"module_abs.o", false}));

TEST(Relocator, LoadableSectionsCommonPlacementAndDescriptorNames) {
    TestKernel kernel;
    Image image(fixtures + "/module.o");
    // An odd starting size makes the placement of COMMON symbols visible. wide_common goes from 2
    // up to 8 and ends at 16, counter follows at 16 and ends at 20, which is the section's final
    // size.
    image.section(image.sectionIndex(".bss")).sh_size = 2;
    VexRelocator relocator(image.data(), image.length, nullptr);
    EXPECT_EQ(relocator.getStatus(), 0) << kernel.printed;
    EXPECT_EQ(image.loadableNames(),
              (std::vector<std::string>{".text", ".rodata", "mytab", "long_section_name", ".data", ".bss"}));
    ASSERT_EQ(relocator.getNoOfSections(), 6);
    std::vector<VexRelocatorSectionDescr> descrs(6);
    relocator.getSectionDescrs(descrs.data());
    std::vector<uint32_t> kinds;
    for (auto& d : descrs)
        kinds.push_back(d.kind);
    // In the order of the names above: .text is 0, .rodata, mytab and long_section_name are 3,
    // .data is 1 and .bss is 2.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 3, 3, 3, 1, 2}));
    EXPECT_EQ(std::string(descrs[0].name), ".text");
    // The name field may lack a terminator, so the string is built with an explicit length of 12.
    EXPECT_EQ(std::string(descrs[3].name, 12), "long_section");  // cut, no NUL
    EXPECT_EQ(descrs[5].body, nullptr);
    // The body points into the caller's image and is not a copy, so the image must outlive the
    // descriptors.
    EXPECT_EQ(descrs[0].body, image.data() + image.section(image.sectionIndex(".text")).sh_offset);

    // wide_common (8, 8) comes first in the symbol table, then counter (4, 4).
    unsigned bss = image.sectionIndex(".bss");
    EXPECT_EQ(image.symbol("wide_common").st_value, 8u);
    EXPECT_EQ(image.symbol("counter").st_value, 16u);
    // The symbol has been rewritten in the image: it now belongs to .bss, and its value is an
    // offset there rather than an alignment.
    EXPECT_EQ(image.symbol("counter").st_shndx, bss);
    EXPECT_EQ(descrs[5].size, 20u);
    EXPECT_EQ(descrs[5].alignment, 8u);  // raised to the largest COMMON alignment
}

TEST(Relocator, UndefinedSymbolsComeFromTheFirstTableThatHasThem) {
    TestKernel kernel;
    Arena arena;
    Image image(fixtures + "/module_abs.o");
    // The first table lacks the symbol, so the search has to go on to the second.
    VexTableOfSymbols first(3), second(3);
    first.addItem(makeSymbol("unrelated", 1));
    second.addItem(makeSymbol("outside_add", reinterpret_cast<unsigned long>(&outside_add)));
    VexTableOfSymbols* tables[] = {&first, &second, nullptr};
    Loaded loaded;
    ASSERT_EQ(relocateInto(image, tables, arena, loaded), 0) << kernel.printed;
    // After relocation the word at adder holds the absolute address of the outside function.
    auto* adder = reinterpret_cast<uint32_t*>(loaded.address("adder"));
    EXPECT_EQ(*adder, reinterpret_cast<uintptr_t>(&outside_add));
    EXPECT_EQ(loaded.symbols->getItem("first_entries"), nullptr);  // locals are not published
    EXPECT_EQ(loaded.symbols->getItem("__start_mytab"), nullptr);  // synthesised: local objects
}

// Finds the relocation that refers to outside_add, remembers the word it would patch, then
// relocates without any tables. The module must be refused, the message must name symbol and
// address, and the word must stay as it was.
TEST(Relocator, AnUnresolvedSymbolIsReportedAndTheModuleRefused) {
    TestKernel kernel;
    Arena arena;
    Image image(fixtures + "/module_abs.o");
    unsigned count;
    Elf32_Rel* rel = image.relocations(".rel.text", &count);
    // The distance from the start of the symbol table is the index that relocation entries carry.
    uint32_t outsideIndex = &image.symbol("outside_add") - image.symbols();
    const Elf32_Rel* call = nullptr;
    for (unsigned k = 0; k < count; ++k)
        if (elf::relocationSymbol(rel[k].r_info) == outsideIndex)
            call = &rel[k];
    ASSERT_NE(call, nullptr);
    uint32_t offset = call->r_offset;
    unsigned text = image.sectionIndex(".text");
    uint32_t before;
    // Copied byte by byte because a word inside code need not be aligned.
    std::memcpy(&before, image.data() + image.section(text).sh_offset + offset, 4);

    Loaded loaded;
    EXPECT_LT(relocateInto(image, nullptr, arena, loaded), 0);
    char expected[100];
    // The reported address is one byte before the word to be patched, where an x86 near call has
    // its opcode.
    std::snprintf(expected, sizeof expected, "Elf::doRela: symbol outside_add is undefined at 0x%x\n",
                  loaded.descr(".text").loadAddress + offset - 1);
    EXPECT_NE(kernel.printed.find(expected), std::string::npos) << kernel.printed;
    uint32_t after;
    std::memcpy(&after, image.data() + image.section(text).sh_offset + offset, 4);
    EXPECT_EQ(after, before);  // left alone
    EXPECT_EQ(loaded.symbols, nullptr);  // a broken module publishes nothing
}

// Malformed modules: each is refused with a message and a negative status.
struct Malformation {
    // The name becomes part of the test's name, so it must be unique and use only letters and
    // digits. The damage function edits a freshly read image, and the message need only occur
    // somewhere in what was printed.
    const char* name;
    std::function<void(Image&)> damage;
    const char* message;
};

class MalformedModule : public ::testing::TestWithParam<Malformation> {};

TEST_P(MalformedModule, IsRefusedWithAMessage) {
    TestKernel kernel;
    Arena arena;
    Image image(fixtures + "/module.o");
    GetParam().damage(image);
    VexTableOfSymbols outside(3);
    outside.addItem(makeSymbol("outside_add", reinterpret_cast<unsigned long>(&outside_add)));
    VexTableOfSymbols* tables[] = {&outside, nullptr};
    Loaded loaded;
    // The helper carries on through every step after the constructor has met the damage, so a
    // refused relocator must also withstand the later calls, possibly with no sections and no
    // descriptors.
    EXPECT_LT(relocateInto(image, tables, arena, loaded), 0);
    EXPECT_NE(kernel.printed.find(GetParam().message), std::string::npos) << kernel.printed;
    EXPECT_EQ(loaded.symbols, nullptr);
}

// Returns a reference into the image, so a damage function can overwrite the entry in place.
Elf32_Rel& firstRel(Image& image) {
    unsigned count;
    return image.relocations(".rel.text", &count)[0];
}

// Each entry breaks one field and expects the message for that field. In r_info the symbol index
// stands above the low eight bits and the type within them: 999 << 8 gives a symbol index far too
// large, while UnhandledType changes only the type. The length 40 is shorter than the 52-byte ELF
// header, and offset 8 lies inside it. An offset near 0xFFFFFFFF can wrap when a size is added.
// Masking with ~3 keeps the moved symbol table aligned to words.
const Malformation malformations[] = {
    {"Truncated", [](Image& i) { i.length = 40; }, "Not an Elf File\n"},
    {"NoMagic", [](Image& i) { i.data()[1] = 'X'; }, "Not an Elf File\n"},
    {"SectionTableCut", [](Image& i) { i.length = i.header().e_shoff + 100; }, "Elf: section table outside the image"},
    {"NotI386", [](Image& i) { i.header().e_machine = 62; }, "Elf: not an i386 relocatable object"},
    {"ShstrndxOutOfRange", [](Image& i) { i.header().e_shstrndx = 99; }, "section-name table index out of range"},
    {"SectionNameOutOfRange", [](Image& i) { i.section(1).sh_name = 0x10000; }, "section name outside"},
    {"OffsetPastTheEnd", [](Image& i) { i.section(i.sectionIndex(".text")).sh_offset = 0xFFFFFF00; },
     "section contents outside the image"},
    {"SizePastTheEnd", [](Image& i) { i.section(i.sectionIndex(".data")).sh_size = 0x7FFFFFFF; },
     "section contents outside the image"},
    {"SymtabLinkOutOfRange", [](Image& i) { i.section(i.sectionIndex(".symtab")).sh_link = 77; },
     "sh_link out of range"},
    {"RelInfoOutOfRange", [](Image& i) { i.section(i.sectionIndex(".rel.text")).sh_info = 50; },
     "sh_info out of range"},
    {"SymbolSectionOutOfRange", [](Image& i) { i.symbol("fixture_main").st_shndx = 40; }, "st_shndx out of range"},
    {"SymbolNameOutOfRange", [](Image& i) { i.symbol("bump").st_name = 0x7FFFFFFF; },
     "st_name outside the string table"},
    {"CommonWithoutZeroFilledSection", [](Image& i) { i.section(i.sectionIndex(".bss")).sh_flags = 0; },
     "COMMON symbol without a zero-filled section"},
    {"CommonAlignmentZero", [](Image& i) { i.symbol("counter").st_value = 0; }, "COMMON symbol with alignment 0"},
    {"RelocationSymbolOutOfRange", [](Image& i) { firstRel(i).r_info = 999 << 8 | elf::R_386_32; },
     "relocation symbol index out of range"},
    {"RelocationPastItsSection", [](Image& i) { firstRel(i).r_offset = 0x10000; }, "relocation outside its section"},
    {"LoadableRelocation", [](Image& i) { i.section(i.sectionIndex(".rel.text")).sh_flags |= elf::SHF_ALLOC; },
     "Elf::relocate found loadable relocation :-(\n"},
    {"TextOverTheSectionTable", [](Image& i) { i.section(i.sectionIndex(".text")).sh_offset = i.header().e_shoff; },
     "section contents overlap the headers"},
    {"TextOverTheFileHeader", [](Image& i) { i.section(i.sectionIndex(".text")).sh_offset = 8; },
     "section contents overlap the headers"},
    {"DataOverTheRelocations",
     [](Image& i) { i.section(i.sectionIndex(".data")).sh_offset = i.section(i.sectionIndex(".rel.text")).sh_offset; },
     "section contents overlap another section"},
    {"SymbolsOverTheNames",
     [](Image& i) { i.section(i.sectionIndex(".symtab")).sh_offset = i.section(i.sectionIndex(".strtab")).sh_offset & ~3u; },
     "section contents overlap another section"},
    {"UnhandledType", [](Image& i) { firstRel(i).r_info = (firstRel(i).r_info & ~0xFFu) | 10; },
     "Elf::doRel: Unhandled rel, info is: 0x"},
};

// Uses the case's own name instead of a running number, so a failing test shows which damage it
// was.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedModule, ::testing::ValuesIn(malformations),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A module whose .text lies inside its own section table: relocating it would
// rewrite headers already checked; it is refused before anything is written.
TEST(Relocator, ContentsInsideTheSectionTableAreRefusedUntouched) {
    TestKernel kernel;
    Image image(std::string(OSLIB_RELOCATOR_SEEDS) + "/elf-relocator-overlapping-headers.bin");
    // An unreadable seed file gives an empty image, and the test stops here instead of reading
    // headers from it.
    ASSERT_GT(image.length, 0u);
    // A full copy, compared at the end to prove that not one word was written.
    const std::vector<uint32_t> before = image.words;
    VexTableOfSymbols outside(3);
    outside.addItem(makeSymbol("outside_add", 0x1234));
    VexTableOfSymbols* tables[] = {&outside, nullptr};
    VexRelocator relocator(image.data(), image.length, tables);
    EXPECT_LT(relocator.getStatus(), 0);
    EXPECT_EQ(relocator.getNoOfSections(), 0);
    EXPECT_NE(kernel.printed.find("Elf: section contents overlap the headers"), std::string::npos) << kernel.printed;
    // Room for eight, although the section count is 0: the calls below must be harmless on a
    // relocator that has already refused its image.
    std::vector<VexRelocatorSectionDescr> descrs(8);
    relocator.getSectionDescrs(descrs.data());
    EXPECT_LT(relocator.relocateSections(descrs.data()), 0);
    EXPECT_EQ(image.words, before);
    EXPECT_EQ(relocator.getTableOfSymbols(), nullptr);
}

// Relocation is accepted once, and only after getSectionDescrs. On i386 the addend lies in the
// word being patched, so a second pass would add the address again to a word that is already
// relocated.
TEST(Relocator, CallingOrderIsEnforced) {
    TestKernel kernel;
    Image image(fixtures + "/module_abs.o");
    VexTableOfSymbols outside(3);
    outside.addItem(makeSymbol("outside_add", 0x1000));
    VexTableOfSymbols* tables[] = {&outside, nullptr};
    {
        VexRelocator early(image.data(), tables);  // without a length: the image is trusted
        EXPECT_EQ(early.getStatus(), 0);
        EXPECT_LT(early.relocateSections(nullptr), 0);
        EXPECT_NE(kernel.printed.find("relocate called before getSectionDescrs"), std::string::npos);
    }
    // A relocator edits the image it is given, so the second one gets its own copy.
    Image fresh(fixtures + "/module_abs.o");
    VexRelocator relocator(fresh.data(), fresh.length, tables);
    std::vector<VexRelocatorSectionDescr> descrs(relocator.getNoOfSections());
    // No load addresses are chosen: the code is not run here, only the status matters.
    relocator.getSectionDescrs(descrs.data());
    EXPECT_EQ(relocator.relocateSections(descrs.data()), 0);
    EXPECT_LT(relocator.relocateSections(descrs.data()), 0);
    EXPECT_NE(kernel.printed.find("relocate called twice"), std::string::npos);
    // The refused second call also withdraws the symbols, although the first relocation succeeded.
    EXPECT_EQ(relocator.getTableOfSymbols(), nullptr);
}

TEST(Relocator, AdjustWordReplacesTheMaskedBits) {
    // Bits under the mask come from the second argument and the others from the first: 0x1234 is
    // kept, CCDD replaces 5678, and AABB is dropped. With a full mask nothing of the first
    // remains.
    EXPECT_EQ(Elf::adjust_word(0x12345678, 0xAABBCCDD, 0x0000FFFF), 0x1234CCDDu);
    EXPECT_EQ(Elf::adjust_word(0x12345678, 0, 0xFFFFFFFF), 0u);
}

}  // namespace
