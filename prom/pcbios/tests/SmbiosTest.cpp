/*
 * Checks the SMBIOS entry point search, the structure walk and the memory sum, with hand-built
 * tables for the edge cases and with dmidecode as an independent reader of the same dumps. Bytes
 * come from a file or from the SmbiosTable builders, are read in place through pointers or a
 * PhysicalWindow, and the results are compared together with the exact console text. The console
 * buffer and the walk's position are shared state: clearConsole() has to come before a text check,
 * and smbiosInitGetNextStruct before each walk.
 */
#include "platform/hosted/HostedPorts.h"
#include "prom/kernel/Uart.h"
#include "prom/pcbios/SmbiosMemory.h"
#include "prom/pcbios/smbios.h"
#include "prom/pcbios/tests/SmbiosTable.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using SmbiosTable::Table;

std::string console() { return HostedPorts::consoleOutput(); }
void clearConsole() {
    console_enable();
    HostedPorts::consoleOutput().clear();
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which the caller has to check for.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One structure as both our walk and dmidecode's listing can describe it, so that the two lists
// compare directly.
struct Structure {
    uint16_t handle;
    uint8_t type, length;
    bool operator==(const Structure& o) const { return handle == o.handle && type == o.type && length == o.length; }
};

// What dmidecode reads from a dump: the version, the structures and the memory devices' sizes.
struct Decoded {
    std::string version;
    std::vector<Structure> structures;
    uint64_t memoryKb = 0;
};

Decoded dmidecode(const std::string& path) {
    // Error output joins the text, so a failure message shows why dmidecode gave up. The path
    // stands in single quotes and must not contain one itself.
    std::string command = std::string(DMIDECODE) + " --from-dump '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    // Without a pipe the loop is skipped and the result stays empty; the caller rejects an empty
    // structure list.
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    if (pipe) {
        EXPECT_EQ(pclose(pipe), 0) << text;
    }

    Decoded d;
    std::istringstream lines(text);
    bool inMemoryDevice = false;
    for (std::string line; std::getline(lines, line);) {
        unsigned major, minor, handle, type, length;
        unsigned long long amount;
        char unit[3];
        if (sscanf(line.c_str(), "SMBIOS %u.%u present", &major, &minor) == 2)
            d.version = std::to_string(major) + "." + std::to_string(minor);
        if (sscanf(line.c_str(), "Handle 0x%4x, DMI type %u, %u bytes", &handle, &type, &length) == 3) {
            d.structures.push_back({uint16_t(handle), uint8_t(type), uint8_t(length)});
            // Renewed at each handle line, so that a Size line counts only below a memory device.
            inMemoryDevice = type == Smbios::memoryDeviceType;
        }
        // A device without a module or of unknown size has words instead of a number here, does
        // not match, and adds nothing.
        if (inMemoryDevice && sscanf(line.c_str(), "\tSize: %llu %2s", &amount, unit) == 2) {
            std::string u = unit;
            // Everything is brought to KB: 2 GB becomes 2 << 20 = 2097152. A unit other than kB,
            // MB or GB is taken as TB.
            d.memoryKb += u == "kB" ? amount : u == "MB" ? amount << 10 : u == "GB" ? amount << 20 : amount << 30;
        }
    }
    return d;
}

// The structures our walk finds in a dump.
std::vector<Structure> walk(const std::vector<uint8_t>& dump) {
    const auto* e = reinterpret_cast<const SmbiosEntryPoint*>(dump.data());
    // The dump's table address is an offset from its start, where the entry point lies. Nothing is
    // checked here, so the dump must hold at least a whole entry point.
    smbiosInitGetNextStruct(dump.data() + e->tableAddress, e->tableLength);
    std::vector<Structure> found;
    for (uint32_t i = 0; i < e->structureCount; ++i) {
        const uint8_t* s = smbiosGetNextStruct();
        if (!s)
            break;
        // The handle is stored low byte first, after the type and the length.
        found.push_back({uint16_t(s[2] | s[3] << 8), s[0], s[1]});
    }
    return found;
}

std::string writeDump(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = testing::TempDir() + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// Devices counted in MB and in KB, with no module, of unknown size, too short to
// hold a size, and with strings; the sum is 256 MB + 512 KB + 1 GB.
std::vector<uint8_t> mixedDevicesDump() {
    // The Size words, with bit 15 choosing KB over MB: 0x0100 is 256 MB, 0x8200 is 0x200 = 512 KB,
    // 0x0400 is 1024 MB; 0x0000 and 0xFFFF add nothing.
    Table t;
    t.add(0, 0x12, 0x0000, {1, 2, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"Vendor", "1.0", "01/01/2000"})
        .add(16, 0x0F, 0x1000, {1, 3, 6, 0, 0, 0, 0x40, 0xFE, 0xFF, 4, 0})
        .memoryDevice(0x1100, 0x0100, "DIMM 0")
        .memoryDevice(0x1101, 0x8200, "DIMM 1")
        .memoryDevice(0x1102, 0x0000, "DIMM 2")
        .memoryDevice(0x1103, 0xFFFF, "DIMM 3")
        .add(17, 0x0D, 0x1104, {0x00, 0x10, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x40})  // ends inside its Size word
        .memoryDevice(0x1105, 0x0400)
        .add(127, 4, 0x7F00);
    return SmbiosTable::dump(t);
}

TEST(Smbios, TablesAgreeWithDmidecode) {
    struct Fixture {
        std::string path;
        std::string totalLine;
        // The sum in bytes, held at 0xFFFFFFFF when it does not fit. In the mixed dump the 512 KB
        // count here, while the printed line rounds 1280.5 MB down to 1280.
        uint32_t bytes;
    } fixtures[] = {
        {std::string(SMBIOS_FIXTURES) + "/seabios-2048m.bin", "2048", 0x80000000u},
        {std::string(SMBIOS_FIXTURES) + "/seabios-20g.bin", "20480", 0xFFFFFFFFu},  // sum beyond 32 bits
        {writeDump("mixed-devices.bin", mixedDevicesDump()), "1280", (1280u << 20) + (512u << 10)},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.path);
        std::vector<uint8_t> dump = readFile(f.path);
        // Stops on a missing fixture, before walk() would read an entry point that is not there.
        ASSERT_GT(dump.size(), SmbiosTable::dumpTableOffset);
        Decoded oracle = dmidecode(f.path);
        ASSERT_FALSE(oracle.structures.empty());

        EXPECT_EQ(walk(dump), oracle.structures);

        clearConsole();
        uint32_t bytes = 0;
        // Physical address 0 falls on the dump's first byte, so the table address 0x20 leads to
        // the table inside the dump.
        PhysicalWindow memory{reinterpret_cast<uintptr_t>(dump.data()), uint32_t(dump.size())};
        ASSERT_TRUE(smbiosTotalMemoryIn(memory, 0, uint32_t(dump.size()), &bytes));
        EXPECT_EQ(console(), "\n\r\n\rSMBIOS version: " + oracle.version + "\n\r-----> SMBIOS total memory size: " +
                                 std::to_string(oracle.memoryKb >> 10) + " MBytes\n\r");
        // The fixed figure guards the parsing in dmidecode() too; the comparison above would not
        // notice both sides being wrong alike.
        EXPECT_EQ(std::to_string(oracle.memoryKb >> 10), f.totalLine);
        EXPECT_EQ(bytes, f.bytes);
    }
}

TEST(Smbios, EntryPointChecksRejectWithTheirMessage) {
    struct Case {
        const char* what;
        void (*spoil)(SmbiosEntryPoint&);
        const char* message;  // empty: accepted
    } cases[] = {
        {"valid 2.8", [](SmbiosEntryPoint&) {}, ""},
        {"length 0x1e",
         [](SmbiosEntryPoint& e) { e.length = 0x1E; },
         "-----> smbiosGetTableEntry: Entry point length is 0x1e must be at least 0x1f\n\r"},
        {"checksum",
         [](SmbiosEntryPoint& e) { e.checksum += 3; },
         "-----> smbiosGetTableEntry: Header checksum 3 is not correct\n\r"},
        {"version 1.2",
         [](SmbiosEntryPoint& e) { e.majorVersion = 1, e.minorVersion = 2; },
         "-----> smbiosGetTableEntry: Major Minor version 01.02 not supported\n\r"},
        {"version 0.1",
         [](SmbiosEntryPoint& e) { e.majorVersion = 0, e.minorVersion = 1; },
         "-----> smbiosGetTableEntry: Major Minor version 00.01 not supported\n\r"},
        {"version 1.3", [](SmbiosEntryPoint& e) { e.majorVersion = 1, e.minorVersion = 3; }, ""},
        {"version 2.1", [](SmbiosEntryPoint& e) { e.majorVersion = 2, e.minorVersion = 1; }, ""},
        {"intermediate anchor",
         [](SmbiosEntryPoint& e) { e.intermediateAnchor[1] = 'X'; },
         "-----> smbiosGetTableEntry: Dmi signatur is not correct 5f 58 4d 49 5f\n\r"},
        {"intermediate checksum",
         [](SmbiosEntryPoint& e) {
             // The inner checksum byte is also part of the outer sum. Taking the same 0x20 off
             // there keeps the outer sum right, so only the inner check can fail.
             e.intermediateChecksum += 0x20;
             e.checksum -= 0x20;
         },
         "-----> smbiosGetTableEntry: Ieps checksum 0x20 is not correct\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The spoiled anchor at 0x10, a valid one behind it at 0x40 where the search goes on.
        alignas(16) uint8_t area[0x80] = {};
        SmbiosEntryPoint e = SmbiosTable::entryPoint(0x1000, 0, 0);
        // Sealing would repair the two checksum cases. The others are sealed after spoiling so
        // that only the intended check fails, except for the length case: its sum is wrong as
        // well, and the message expected shows that the length is judged first.
        bool sealLast = std::string(c.what) != "checksum" && std::string(c.what) != "intermediate checksum";
        c.spoil(e);
        if (sealLast && std::string(c.what) != "length 0x1e")
            SmbiosTable::seal(e);
        memcpy(area + 0x10, &e, sizeof e);
        SmbiosEntryPoint good = SmbiosTable::entryPoint(0x2000, 0, 0);
        memcpy(area + 0x40, &good, sizeof good);

        clearConsole();
        const SmbiosEntryPoint* found = smbiosFindTableEntry(area, sizeof area);
        // The whole text is compared, so the valid entry point at 0x40 must be accepted without a
        // message.
        EXPECT_EQ(console(), c.message);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(found), area + (c.message[0] ? 0x40 : 0x10));
    }
}

TEST(Smbios, AnEntryPointIsOnlyFoundWhollyInsideTheAreaOnA16ByteBoundary) {
    // With the array aligned, offsets and addresses share the same 16-byte grid, so offset 8 is
    // off it by either measure.
    alignas(16) uint8_t area[0x40] = {};
    SmbiosEntryPoint e = SmbiosTable::entryPoint(0x1000, 0, 0);
    memcpy(area + 8, &e, sizeof e);  // off the boundary
    EXPECT_EQ(smbiosFindTableEntry(area, sizeof area), nullptr);
    memset(area, 0, sizeof area);
    // The anchor is whole and on the boundary here; only the missing room, 16 bytes of the 31
    // needed, can reject it.
    memcpy(area + 0x30, &e, 16);  // its last 15 bytes would lie beyond the area
    clearConsole();
    EXPECT_EQ(smbiosFindTableEntry(area, sizeof area), nullptr);
    EXPECT_EQ(smbiosFindTableEntry(area, 0), nullptr);
}

TEST(Smbios, TheWalkStepsOverStringsAndStopsAtTheTableEnd) {
    Table t;
    t.add(1, 5, 1, {0x11}, {"A", "BC"}).add(2, 6, 2);
    // The strings "A" and "BC" take 6 bytes behind the formatted area, no strings 2.
    smbiosInitGetNextStruct(t.bytes.data(), uint32_t(t.bytes.size()));
    EXPECT_EQ(smbiosGetNextStruct(), t.bytes.data());
    // 5 formatted bytes, then 2 for "A", 3 for "BC" and 1 for the closing zero: the second
    // structure starts at 11.
    EXPECT_EQ(smbiosGetNextStruct(), t.bytes.data() + 5 + 6);
    EXPECT_EQ(smbiosGetNextStruct(), nullptr);  // the table's end
    EXPECT_EQ(smbiosGetNextStruct(), nullptr);

    // In the last case no zero ends "B", so the bytes 2 and 4 are read as part of that string and
    // the list ends at the double zero behind them. The 2 bytes left are too few for a header,
    // hence one structure. The length of 2 stops the walk at once, although a good structure
    // follows.
    struct Case {
        const char* what;
        std::vector<uint8_t> table;
        int found;
    } cases[] = {
        {"formatted area beyond the end", {1, 8, 0, 0, 0, 0}, 0},
        {"header cut short", {1, 4, 0}, 0},
        {"length below the header", {1, 2, 0, 0, 0, 0, 2, 4, 0, 0, 0, 0}, 0},
        {"strings without their end", {1, 4, 0, 0, 'A', 0, 'B', 2, 4, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        smbiosInitGetNextStruct(c.table.data(), uint32_t(c.table.size()));
        int found = 0;
        // The limit ends the test if a walk keeps returning structures without getting on.
        while (smbiosGetNextStruct() && found < 10)
            ++found;
        EXPECT_EQ(found, c.found) << c.what;
    }
}

TEST(Smbios, TheSumCountsOnlyTheAnnouncedStructuresAndSaturates) {
    Table t;
    t.memoryDevice(1, 0x0100).memoryDevice(2, 0x0200).memoryDevice(3, 0x0400);
    // Two of three devices: 0x100 + 0x200 = 0x300 MB, shifted to KB. With 9 announced below, the
    // table's end stops the sum at 0x700 MB.
    EXPECT_EQ(smbiosMemoryDevicesKilobytes(t.bytes.data(), uint32_t(t.bytes.size()), 2), 0x300u << 10);
    EXPECT_EQ(smbiosMemoryDevicesKilobytes(t.bytes.data(), uint32_t(t.bytes.size()), 9), 0x700u << 10);

    Table huge;
    for (uint16_t i = 0; i < 200; ++i)
        huge.memoryDevice(i, 0x7FFE);  // about 32 GB each
    // 200 * 32766 MB are 6710476800 KB, more than 32 bits hold; a wrapped sum would look like a
    // believable smaller size.
    uint32_t kb = smbiosMemoryDevicesKilobytes(huge.bytes.data(), uint32_t(huge.bytes.size()), huge.count);
    EXPECT_EQ(kb, 0xFFFFFFFFu);

    // Both sides of each limit: 0x8001 is 1 KB and 0xFFFE is 0x7FFE KB, but 0xFFFF means unknown
    // and gives 0.
    struct Case {
        uint16_t word;
        uint32_t kb;
    } words[] = {{0, 0}, {0xFFFF, 0}, {1, 1024}, {0x7FFF, 0x7FFFu << 10}, {0x8000, 0}, {0x8001, 1}, {0xFFFE, 0x7FFE}};
    for (const Case& w : words)
        EXPECT_EQ(smbiosDeviceKilobytes(w.word), w.kb) << w.word;
}

TEST(Smbios, ATableOutOfReachIsNotRead) {
    std::vector<uint8_t> dump = mixedDevicesDump();
    auto* e = reinterpret_cast<SmbiosEntryPoint*>(dump.data());
    PhysicalWindow memory{reinterpret_cast<uintptr_t>(dump.data()), uint32_t(dump.size())};
    // Far outside the window; inside it with only 8 bytes left for a longer table; and so high
    // that address plus length wraps round in 32 bits.
    for (uint32_t address : {0x40000000u, uint32_t(dump.size()) - 8, 0xFFFFFFF0u}) {
        e->tableAddress = address;
        // The address is covered by the checksums; unsealed, the entry point would be rejected
        // before its table was looked at.
        SmbiosTable::seal(*e);
        clearConsole();
        uint32_t bytes = 123;
        EXPECT_FALSE(smbiosTotalMemoryIn(memory, 0, 0x20, &bytes));
        // On failure the caller's value stays as it was; 123 would show any write.
        EXPECT_EQ(bytes, 123u);
        char line[96];
        snprintf(line, sizeof line, "-----> SMBIOS structure table at 0x%x is out of reach\n\r", address);
        EXPECT_EQ(console(), "\n\r\n\rSMBIOS version: 2.8\n\r" + std::string(line));
    }

    clearConsole();
    uint32_t bytes = 123;
    std::vector<uint8_t> empty(0x100);
    EXPECT_FALSE(smbiosTotalMemoryIn({reinterpret_cast<uintptr_t>(empty.data()), 0x100}, 0, 0x100, &bytes));
    // Finding no entry point is silent: not even the version heading is printed.
    EXPECT_EQ(console(), "");
}

}  // namespace
