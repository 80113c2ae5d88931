/*
 * Checks the records the PROM builds at start-up: constructor lists run from their end, publish
 * records that link themselves into a list, and the version record with its strings packed behind
 * it. The first two tests log to a shared trace, which has to be cleared before each run.
 */
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PromVersionRecord.h"
#include "prom/kernel/StaticConstructors.h"
#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

std::string trace;

void ctorA() { trace += 'A'; }
void ctorB() { trace += 'B'; }
void ctorC() { trace += 'C'; }

TEST(StaticConstructors, RunFromLastToFirstInBothListForms) {
    // The first word is the number of entries that follow.
    const uintptr_t counted[] = {3, uintptr_t(ctorA), uintptr_t(ctorB), uintptr_t(ctorC)};
    trace.clear();
    runConstructorList(counted);
    EXPECT_EQ(trace, "CBA");

    // A first word of all ones gives no count; the zero word ends the list, so the end must be
    // found before running backward.
    const uintptr_t terminated[] = {~uintptr_t(0), uintptr_t(ctorA), uintptr_t(ctorB), 0};
    trace.clear();
    runConstructorList(terminated);
    EXPECT_EQ(trace, "BA");

    const uintptr_t empty[] = {~uintptr_t(0), 0};
    trace.clear();
    runConstructorList(empty);
    EXPECT_EQ(trace, "");
}

void publishFirst(PromInterface*) { trace += '1'; }
void publishSecond(PromInterface*) { trace += '2'; }

TEST(PromKernelPublish, ConstructorsInReverseLinkOrderPublishInLinkOrder) {
    // Link order first, second: the constructors run second, first.
    PromKernelPublish::list = nullptr;
    // Each constructor puts its record at the head, so building second before first publishes
    // "12". The record without a function is built last and heads the list, and publishAll must
    // pass over it. They are static because the list still points to them after the test.
    static PromKernelPublish second(publishSecond);
    static PromKernelPublish first(publishFirst);
    static PromKernelPublish empty(nullptr);
    trace.clear();
    PromKernelPublish::publishAll(nullptr);
    EXPECT_EQ(trace, "12");
    EXPECT_EQ(PromKernelPublish::list, &empty);
}

TEST(PromVersionRecord, HoldsTheFourStringsBackToBack) {
    alignas(4) static uint8_t page[4096];
    auto* record = reinterpret_cast<PromVersionRecord*>(page);
    promVersionRecordInit(record);
    EXPECT_EQ(record->version, 0x100u);
    EXPECT_EQ(record->nextFree, reinterpret_cast<char*>(page + 40));

    promVersionRecordFill(record, "5.0", "netboot", "Dec 17 2026", "20:41:07");
    EXPECT_EQ(record->versionString, reinterpret_cast<char*>(page + 40));
    // Lengths include the terminating zero: 4, 8, 12 and 9 bytes, so the free space moves from
    // page + 40 to page + 73.
    EXPECT_EQ(record->versionLength, 4u);
    EXPECT_STREQ(record->identityString, "netboot");
    EXPECT_EQ(record->identityString, record->versionString + 4);
    EXPECT_EQ(record->identityLength, 8u);
    EXPECT_STREQ(record->dateString, "Dec 17 2026");
    EXPECT_EQ(record->dateLength, 12u);
    EXPECT_STREQ(record->timeString, "20:41:07");
    EXPECT_EQ(record->nextFree, record->timeString + 9);
}

}  // namespace
