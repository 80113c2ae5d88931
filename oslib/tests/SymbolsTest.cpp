/*
 * Checks the symbol table's hashing, chaining, ownership and behaviour when memory runs out. A
 * table that accepts a symbol (addItem gives 0) destroys it along with itself; a refused one (-1)
 * stays with the caller, so tests pass it to a second table. The kernel is declared first in each
 * test so that it outlives the tables.
 */
#include "oslib/tests/OslibTestKernel.h"
#include "oslib/tests/SymbolStandIn.h"
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(TableOfSymbols, HashValuesOfTheDefaultTable) {
    TestKernel kernel;
    VexTableOfSymbols table;
    EXPECT_EQ(table.numberOfBuckets(), 1499u);
    struct Case {
        const char* name;
        unsigned bucket;
    } cases[] = {{"abc", 98}, {"main", 738}, {"printf", 740}, {"a", 96}, {"ab", 99}, {"", 0}};
    // The hash XORs the length, the full four-character word and one leftover character: "abc"
    // gives 3 ^ 97 = 98, "ab" gives 2 ^ 97 = 99.
    for (auto [name, bucket] : cases)
        EXPECT_EQ(table.hashValue(name), bucket) << name;
    // Only the first remaining character counts, widened with its sign.
    EXPECT_EQ(table.hashValue("ab"), table.hashValue("ac"));
    // As a leftover, 0x80 enters without sign bits: 1 ^ 0x80 = 129.
    EXPECT_EQ(table.hashValue("\x80"), (1u ^ 0x80u) % 1499);
    // Inside a full word the sign does spread: 0x80 in second place contributes 0xFF800000 and so
    // also flips the bits of 'x' above it.
    EXPECT_EQ(table.hashValue("x\x80yz"), (4u ^ ('x' << 24) ^ 0xFF800000u ^ ('y' << 8) ^ 'z') % 1499);
    EXPECT_EQ(table.hashValue("abcd\xF0"), (5u ^ ('a' << 24 | 'b' << 16 | 'c' << 8 | 'd') ^ 0xF0u) % 1499);
}

TEST(TableOfSymbols, NamesAreUniqueAndFoundThroughTheirChain) {
    TestKernel kernel;
    VexTableOfSymbols table;
    Symbol* x = makeSymbol("x", 1);
    Symbol* again = makeSymbol("x", 2);
    Symbol* ab = makeSymbol("ab", 3);
    Symbol* ac = makeSymbol("ac", 4);
    EXPECT_EQ(table.addItem(x), 0);
    EXPECT_EQ(table.addItem(again), -1);  // stays the caller's
    EXPECT_EQ(table.addItem(ab), 0);
    EXPECT_EQ(table.addItem(ac), 0);
    EXPECT_EQ(table.getItem("x"), x);
    EXPECT_EQ(table.getItem("ab"), ab);
    EXPECT_EQ(table.getItem("ac"), ac);
    // "ad" shares bucket 99 with "ab" and "ac", so only the name comparison can reject it.
    EXPECT_EQ(table.getItem("ad"), nullptr);
    symbolNameCalls = 0;
    EXPECT_EQ(table.getItem("zzzz"), nullptr);  // an empty bucket: nothing compared
    EXPECT_EQ(symbolNameCalls, 0);
    VexTableOfSymbols other;  // hands the refused item to a table that destroys it
    EXPECT_EQ(other.addItem(again), 0);
}

TEST(TableOfSymbols, OneBucketKeepsOneChainNewestFirstAndDestroysItsItems) {
    TestKernel kernel;
    symbolsDestroyed = 0;
    {
        VexTableOfSymbols table(1);
        for (const char* name : {"one", "two", "three"})
            table.addItem(makeSymbol(name, 0));
        symbolNameCalls = 0;
        EXPECT_NE(table.getItem("one"), nullptr);
        EXPECT_EQ(symbolNameCalls, 3);  // "three" and "two" stand before it
        kernel.printed.clear();
        table.statistics();
        EXPECT_EQ(kernel.printed, "[0]:3\n");
    }
    EXPECT_EQ(symbolsDestroyed, 3);
    // Zero shows that the symbols, the chain and the buckets were all given back.
    EXPECT_EQ(kernel.allocations, 0);
}

TEST(TableOfSymbols, StatisticsHasALinePerBucket) {
    TestKernel kernel;
    VexTableOfSymbols table(3);
    table.addItem(makeSymbol("a", 0));  // 96 % 3 = 0
    table.addItem(makeSymbol("b", 0));  // 99 % 3 = 0
    table.statistics();
    EXPECT_EQ(kernel.printed, "[0]:2\n[1]:0\n[2]:0\n");
}

TEST(TableOfSymbols, DegenerateSizesAndNoMemoryAreSafe) {
    TestKernel kernel;
    VexTableOfSymbols zero(0), negative(-5);
    // Sizes below one become one bucket, which keeps the remainder by the bucket count defined.
    EXPECT_EQ(zero.numberOfBuckets(), 1u);
    EXPECT_EQ(negative.numberOfBuckets(), 1u);
    VexTableOfSymbols* empty;
    {
        // The table must come from the kernel's allocator too, so that its object takes the one
        // permitted allocation and the bucket array is refused.
        AllocationLimit none(kernel, 1);  // the table, not its buckets
        empty = makeTable(16);
    }
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->numberOfBuckets(), 0u);
    Symbol* s = makeSymbol("s", 1);
    EXPECT_EQ(empty->addItem(s), -1);
    EXPECT_EQ(empty->getItem("s"), nullptr);
    destroyTable(empty);
    // The refused symbol is still the test's to dispose of; this table takes it and destroys it.
    VexTableOfSymbols keeper(1);
    EXPECT_EQ(keeper.addItem(s), 0);
}

}  // namespace
