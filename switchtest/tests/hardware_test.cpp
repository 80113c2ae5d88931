// The hardware tests on the simulated board: a good board passes them in any
// order, interactively and for the production station; injected faults give
// the records and console texts the tests promise.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include "switchtest/BoardLayout.h"
#include "switchtest/HwTests.h"
#include "switchtest/Switch.h"
#include "switchtest/tests/MonitorFixture.h"

namespace {

// Builds the S command that selects a sequence: {3, 18} becomes "S 3 18\r". It runs nothing by
// itself; the callers add G to start the sequence.
std::string all_tests_line(const std::vector<uint32_t>& order)
{
    std::string line = "S";
    for (uint32_t t : order)
        line += " " + std::to_string(t);
    return line + "\r";
}

std::vector<uint32_t> table_order()
{
    std::vector<uint32_t> order;
    // Test numbers start at 1, so the upper bound is inclusive.
    for (uint32_t t = 1; t <= BUILTIN_TEST_COUNT; t++)
        order.push_back(t);
    return order;
}

// Code 0 marks a reading such as "Board = 18.", not a failure, so a passing run may still hand
// over records. An empty list passes too.
void expect_no_failure_record(const std::vector<ERR_MSG>& results, const std::string& what)
{
    for (const ERR_MSG& r : results)
        EXPECT_EQ(r.error_code, 0) << what << ": " << text_of(r);
}

// Interactively, on one board, in the given order; every report says 00.
void passes_interactively(const std::vector<uint32_t>& order)
{
    // EXIT ends the input, so that the monitor returns with status 0 once the sequence is done.
    MonitorRun m(all_tests_line(order) + "G\rEXIT\r");
    std::string out = m.run();
    EXPECT_EQ(m.status, 0);
    // The first count takes the passing reports and the second takes reports with whatever code.
    // Both must equal the number of tests, so a failing report or a missing one is noticed.
    EXPECT_EQ(count_of(out, "Error:  00 \n\r"), int(order.size())) << out;
    EXPECT_EQ(count_of(out, "Error:  "), int(order.size())) << out;
}

// For the station, test by test on one board.
void passes_in_production(const std::vector<uint32_t>& order)
{
    // One board serves the whole loop, so whatever a test leaves in memory or registers is there
    // for the next one. The PROM and the console are new for each test, which is why one passing
    // report is expected per run.
    swboard::Board board;
    for (uint32_t t : order) {
        StationRun run(board, t);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(count_of(run.output(), "Error:  00 \n\r"), 1) << "test " << t << "\n" << run.output();
        expect_no_failure_record(run.results(), "test " + std::to_string(t));
    }
}

TEST(GoodBoard, EachTestPassesAloneInteractivelyAndInProduction)
{
    for (uint32_t t = 1; t <= BUILTIN_TEST_COUNT; t++) {
        SCOPED_TRACE("test " + std::to_string(t));
        MonitorRun m(std::to_string(t) + "\rEXIT\r");
        std::string out = m.run();
        EXPECT_EQ(count_of(out, "Error:  00 \n\r"), 1) << out;
        // A second board, so that the production run does not start from what the interactive run
        // left behind.
        swboard::Board board;
        StationRun run(board, t);
        EXPECT_EQ(count_of(run.output(), "Error:  00 \n\r"), 1) << run.output();
        expect_no_failure_record(run.results(), "alone");
    }
}

TEST(GoodBoard, AllTestsPassInTableOrderAndShuffled)
{
    passes_interactively(table_order());
    passes_in_production(table_order());
    // The order differs from run to run. The trace prints the seed on a failure, and putting that
    // value in place of device() brings the same order back.
    std::random_device device;
    uint32_t seed = device();
    SCOPED_TRACE("shuffle seed " + std::to_string(seed));
    std::vector<uint32_t> order = table_order();
    std::mt19937 random(seed);
    // Fisher-Yates written out: the standard fixes the numbers mt19937 gives for a seed but not
    // how std::shuffle uses them, so this loop keeps a seed's order the same with every library.
    // It needs a non-empty table, because size() - 1 would wrap around at zero.
    for (size_t i = order.size() - 1; i > 0; i--)
        std::swap(order[i], order[random() % (i + 1)]);
    passes_interactively(order);
    passes_in_production(order);
}

TEST(GoodBoard, ProductionFlowsPass)
{
    // Number of reports expected from flows 101 to 104, indexed by flow - 101: flow 103 gives 4. A
    // change to the tests in a flow has to be matched here.
    const uint32_t flow_tests[] = {8, 11, 4, 9};
    for (uint32_t flow = 101; flow <= 104; flow++) {
        swboard::Board board;
        StationRun run(board, flow);
        EXPECT_EQ(count_of(run.output(), "Error:  00 \n\r"), int(flow_tests[flow - 101])) << flow;
        EXPECT_EQ(count_of(run.output(), "Error:  "), int(flow_tests[flow - 101])) << flow;
        expect_no_failure_record(run.results(), "flow " + std::to_string(flow));
    }
}

TEST(GoodBoard, ReadingsGoToTheStationInTheFirstLapOnly)
{
    swboard::Board board;
    // Inputs for the readings below: 0x0408 in PCDAT makes board 18, and plug word 0x6 makes key
    // 12 for AP0 and 0 for AP1 and AP3. They must be set before StationRun is built, because its
    // constructor runs the monitor.
    board.write(PCDAT, 2, 0x0408);
    board.lunbic().plug_word = 0x6;
    StationRun run(board, 5, 2);
    // Two laps were asked for, yet there are four records and not eight. ASSERT stops here on a
    // wrong size, before the indexing below can go past the end.
    ASSERT_EQ(run.results().size(), 4u) << run.output();
    EXPECT_EQ(text_of(run.results()[0]), "\nBoard = 18.\n");
    EXPECT_EQ(text_of(run.results()[1]), "Key AP0 (upper) = 12.\n");
    EXPECT_EQ(text_of(run.results()[2]), "Key AP1 = 0.");
    EXPECT_EQ(text_of(run.results()[3]), "Key AP3 (lower) = 0.");
    EXPECT_NE(run.output().find("\nBoard = 18.\n"), std::string::npos);
    EXPECT_NE(run.output().find("Key AP0 (upper) = 12."), std::string::npos);
    // Interactively only the line ends remain.
    MonitorRun m("5\rEXIT\r");
    EXPECT_NE(m.run().find("Index: 01\n\r\n\r\n\r\n\rError:  00 "), std::string::npos) << m.console.output;
}

TEST(GoodBoard, ASecondVmqRunNumbersItsStepsAgain)
{
    swboard::Board board;
    StationRun run(board, 1, 2);
    // Sixteen steps per lap, numbered 1 to 16 and then 1 to 16 again; a counter that was not reset
    // would go on with 17 in the second lap.
    std::string expected;
    for (int lap = 0; lap < 2; lap++)
        for (int k = 1; k <= 16; k++)
            expected += "[PROM] INDEX " + std::to_string(k) + "\n";
    std::string seen;
    // Collects the INDEX lines in the order they were printed, each with its newline (hence the +
    // 1 in the length). Comparing one joined string checks the order, the count and the numbers
    // together.
    for (size_t at = run.output().find("[PROM] INDEX"); at != std::string::npos;
         at = run.output().find("[PROM] INDEX", at + 1))
        seen += run.output().substr(at, run.output().find('\n', at) - at + 1);
    EXPECT_EQ(seen, expected);
}

// One injected fault: what the station receives and what the console shows.
struct Expected {
    // 0 stands for a reading and not for a failure.
    uint8_t code;
    const char* text; // the record's text, whole
    // check_record compares these only where flags asks for them; in other rows the zeros are
    // fillers and prove nothing about the record.
    uint32_t adr, exp, rec, detail;
    uint8_t flags; // 1 detail, 2 a/e/r, 4 e/r
};

// Bits that can be combined: AER | D is 3 and asks for address, expected, received and detail. ER
// is a separate report flag in the record, not a part of AER, although both bring exp and rec into
// the comparison.
constexpr uint8_t D = 1, AER = 2, ER = 4;

// One row of the fault table: a fault, the test that should notice it, and the outcome. The row's
// test runs as a station run with one lap on a board of its own.
struct FaultRow {
    const char* name;
    // Called on the fresh board before the monitor starts, so the fault is already there during
    // start-up.
    std::function<void(swboard::Board&)> fault;
    uint32_t test;
    // May be shorter than record_count: the row with 25 bad words spells out 11 of its 20 records.
    // Leading records cannot be skipped, since they are compared by position.
    std::vector<Expected> records; // the first records handed over, in order
    // 0 means the total is not checked, only that the listed records are there.
    size_t record_count;           // how many in all
    // Texts that must occur somewhere in the output. Neither their order nor how often they occur
    // is checked, and an empty list checks nothing.
    std::vector<std::string> console;
};

// The three report flags are compared in both directions, so a record that reports a field the row
// does not ask for fails as well. Values are compared only for the flags that are set.
void check_record(const ERR_MSG& r, const Expected& e)
{
    EXPECT_EQ(r.error_code, e.code);
    EXPECT_EQ(text_of(r), e.text);
    EXPECT_EQ(r.report_detail, (e.flags & D) ? 1 : 0);
    EXPECT_EQ(r.report_adr_exp_rec, (e.flags & AER) ? 1 : 0);
    EXPECT_EQ(r.report_exp_rec, (e.flags & ER) ? 1 : 0);
    if (e.flags & D) {
        EXPECT_EQ(uint32_t(r.error_detail), e.detail);
    }
    if (e.flags & AER) {
        EXPECT_EQ(uint32_t(r.adr), e.adr);
    }
    // exp and rec belong to both kinds of report, while the address above is compared for AER
    // alone.
    if (e.flags & (AER | ER)) {
        EXPECT_EQ(uint32_t(r.exp), e.exp);
        EXPECT_EQ(uint32_t(r.rec), e.rec);
    }
}

// The record loses the end of this message, "27!", while the console check in the Thyst row
// expects it in full. The size of 81 below is 80 characters and the terminating zero.
const char* const DD27_THYST_CUT =
    "Thyst register does not contain the programmed value of 84 degrees Celsius in DD";
static_assert(sizeof "Thyst register does not contain the programmed value of 84 degrees Celsius in DD" == 81,
              "the record keeps 80 characters");

// The received values follow from the injected fault. With DRAM bit 4 stuck low, FFFFFFFF reads
// back as FFFFFFEF and the byte FF as EF. A bad word comes back with its lowest bit flipped: 0 as
// 1, and AAAAAAAA as AAAAAAAB. With G.Link bit 0 stuck low, the walking 1 fails at bit 0 (01 reads
// 00), and the walking 0 first fails at bit 1 (FD reads FC), because at bit 0 the expected value
// has that bit clear anyway. In the switch rows the detail is the device number.
const FaultRow fault_rows[] = {
    {"DRAM data line stuck at 0", [](swboard::Board& b) { b.dram().faults.stuck_low = 0x00000010; }, 2,
     {{2, "Can not write to highest address in DRAM.\n", 0, 0xFFFFFFFF, 0xFFFFFFEF, 0, ER},
      {1, "Error when rotating 1 on data-bus. Faulty bits 00000010", 0, 0, 0, 0x10, D},
      {2, "Error when rotating 0 at current address.", 0x00FFFFFB, 0xFF, 0xEF, 0, AER}},
     0, {}},
    {"DRAM address line aliased", [](swboard::Board& b) { b.dram().faults.alias = 0x4000; }, 2,
     {{3, "Error. Bits stuck to '0' when rotating 1 on address bus. Faulty bits: 004000", 0, 0, 0, 0x4000, D},
      {3, "Error. Bits stuck to '1' when rotating 0 on address bus. Faulty bits: 004000", 0, 0, 0, 0x4000, D}},
     2, {}},
    {"25 bad DRAM words",
     [](swboard::Board& b) {
         // 25 words are more than the test prints: the tenth record, at 0x00200000 + 4 * 9 =
         // 0x00200024, carries the notice that printing stops. The eleventh starts again at the
         // first address with the pattern AAAAAAAA, and there are 20 in all.
         for (uint32_t k = 0; k < 25; k++)
             b.dram().faults.bad_words.insert(0x00200000 + 4 * k);
     },
     3,
     {{1, "Error when writing to current address.", 0x00200000, 0, 1, 0, AER},
      {1, "Error when writing to current address.", 0x00200004, 0, 1, 0, AER},
      {1, "Error when writing to current address.", 0x00200008, 0, 1, 0, AER},
      {1, "Error when writing to current address.", 0x0020000C, 0, 1, 0, AER},
      {1, "Error when writing to current address.", 0x00200010, 0, 1, 0, AER},
      {1, "Error when writing to current address.", 0x00200014, 0, 1, 0, AER},
      {1, "Error when writing to current address.", 0x00200018, 0, 1, 0, AER},
      {1, "Error when writing to current address.", 0x0020001C, 0, 1, 0, AER},
      {1, "Error when writing to current address.", 0x00200020, 0, 1, 0, AER},
      {1, "Error when writing to current address. To many faults, printout stopped.", 0x00200024, 0, 1, 0, AER},
      {1, "Error when writing to current address.", 0x00200000, 0xAAAAAAAA, 0xAAAAAAAB, 0, AER}},
     20, {}},
    {"VMQ SRAM data line stuck at 1", [](swboard::Board& b) { b.sram().faults.stuck_high = 0x00000001; }, 1,
     {{1, "Read/Write to VMQ (D32) internal SRAM failed at address D0000000!", 0xD0000000, 0, 1, 0, AER}}, 0,
     {"\n\r-- Read/Write to VMQ (D32) internal SRAM failed at address D0000000!"}},
    {"LUNBIC word bad", [](swboard::Board& b) { b.lunbic().faults.bad_words.insert(0x900); }, 1,
     {{1, "March test on LUNBIC in VMQ failed at address E8000900!", 0xE8000900, 0, 1, 0, AER},
      {1, "March test on LUNBIC in VMQ failed at address E8000900!", 0xE8000900, 0xFFFFFFFF, 0xFFFFFFFE, 0, AER},
      {1, "March test on LUNBIC in VMQ failed at address E8000900!", 0xE8000900, 0, 1, 0, AER},
      {4, "Checkerboard test on LUNBIC in VMQ failed at address E8000900!", 0xE8000900, 0xAAAAAAAA, 0xAAAAAAAB,
       0, AER},
      {5, "Checkerboard test on LUNBIC in VMQ failed at address E8000900!", 0xE8000900, 0x55555555, 0x55555554,
       0, AER}},
     5, {}},
    {"DD27's Thyst stuck", [](swboard::Board& b) { b.dd27().stuck = 1u << swboard::Lm75::THYST; }, 10,
     {{83, DD27_THYST_CUT, 0, 84, 75, 0, ER}}, 1,
     {"\nThyst register does not contain the programmed value of 84 degrees Celsius in DD27!\n"}},
    {"D31 silent", [](swboard::Board& b) { b.d31().absent = true; }, 4,
     {{1, "Tos register does not contain default value of 80 degrees Celsius in D31!\n", 0, 80, 0, 0, ER},
      {2, "Thyst register does not contain default value of 75 degrees Celsius in D31!\n", 0, 75, 0, 0, ER},
      {1, "Tos register does not contain the programmed value of 100 degrees C in D31!\n", 0, 100, 0, 0, ER}},
     6, {"\nTos register does not contain the programmed value of 100 degrees Celsius in D31!\n"}},
    {"D31 silent, temperature", [](swboard::Board& b) { b.d31().absent = true; }, 9,
     {{1, "No answer from temperature sensor D31!\n", 0, 0, 0, 0, 0}}, 1,
     {"\nNo answer from temperature sensor D31!\n"}},
    {"CPM never ready", [](swboard::Board& b) { b.immr().cpcr_stuck = true; }, 9,
     {{1, "No answer from temperature sensor D31!\n", 0, 0, 0, 0, 0}}, 1, {}},
    {"below zero", [](swboard::Board& b) { b.d31().temperature = -5; }, 9, {{0, " -05 ", 0, 0, 0, 0, 0}}, 1,
     {"\nTemperarure: -05 Celsius!!\n"}},
    {"both right feeds missing", [](swboard::Board& b) { b.write(PDDAT, 2, 0x0C00); }, 7,
     {{3, "Missing -48V on right side of the magazine!\n", 0, 0, 0x0C00, 0, ER}}, 1,
     {"\nMissing -48V on right side of the magazine from!\n"}},
    {"left feed from the left board missing", [](swboard::Board& b) { b.write(PCDAT, 2, 0x0004); }, 7,
     {{2, "Missing -48V on left side of the magazine from the left Kelto-RP!\n", 0, 0, 4, 0, ER}}, 1,
     {"\nMissing -48V on left side of the magazine from the left Kelto-RP!\n"}},
    {"board position", [](swboard::Board& b) { b.write(PCDAT, 2, 0x0408); }, 5,
     {{0, "\nBoard = 18.\n", 0, 0, 0, 0, 0}}, 4, {"\nBoard = 18.\n"}},
    {"AP0 parity", [](swboard::Board& b) { b.lunbic().plug_word = 0x7; }, 5,
     {{0, "\nBoard = 0.\n", 0, 0, 0, 0, 0},
      {1, "Parity error for AP0, check addressplug in upper position in Vardo!", 0, 0, 0, 0, 0}},
     4, {"Parity error for AP0, check addressplug in upper position in Vardo!"}},
    {"VMQ raises no interrupt", [](swboard::Board& b) { b.vmq().no_interrupts = true; }, 8,
     {{2, "There are not any interrupts in vmq (D32), should be present!\n", 0xEA000004, 0x00048000, 0, 0, AER},
      {2, "Interrupt between vmq (D32) and cpu (D29) does not work!\n", SIPEND, SIPEND_IRQ1, 0, 0, AER}},
     2, {"\nThere are not any interrupts in vmq (D32), should be present!!\n"}},
    {"VMQ line cut", [](swboard::Board& b) { b.vmq().irq_line_dead = true; }, 8,
     {{2, "Interrupt between vmq (D32) and cpu (D29) does not work!\n", SIPEND, SIPEND_IRQ1, 0, 0, AER}}, 1,
     {"\ninterrupt between vmq (D32) and mpc860 (D29)does not work!\n"}},
    {"VMQ cause stuck", [](swboard::Board& b) { b.vmq().cause_stuck = 0x10; }, 11,
     {{1, "There is interrupts in vmq!(D32)\n", 0xEA000004, 0, 0x10, 0, AER}}, 1,
     {"\nThere is interrupts in vmq!\n"}},
    {"GT48330 wrong", [](swboard::Board& b) { b.gt48330().id = 0x17; }, 11,
     {{1, "Error when read from GT48330 (DD17).\n", 0xE7001826, 0x16, 0x17, 0, AER}}, 1,
     {"\nError when read from GT48330 (DD17).\n"}},
    {"G.Link bit 0 stuck at 0", [](swboard::Board& b) { b.gt48330().glink_stuck_low = 0x01; }, 11,
     {{2, "Stuck-at fault at data or address bus on GT48330 (DD17)!\n", 0xE7001862, 0xFF, 0xFE, 0, AER},
      {4, "Stuck-at fault at data or address bus on GT48330 (DD17)!\n", 0xE7001862, 0x55, 0x54, 0, AER},
      {1, "Data bus error on GT48330 (DD17) at bit 0 (walking '1')!\n", 0xE7001862, 0x01, 0x00, 0, AER},
      {2, "Data bus error on GT48330 (DD17) at bit 1 (walking '0')!\n", 0xE7001862, 0xFD, 0xFC, 0, AER}},
     10, {"\nStuck-at fault at data or address bus on GT48330 (D17)!\n"}},
    {"switch device 3 dead", [](swboard::Board& b) { b.gt48330().chip(3).dead = true; }, 12,
     {{1, "Unable to read from DEVICE_TYPE register dev:  3 ", 0xE7002C02, 0, SWITCH_NO_ANSWER, 3, AER | D},
      {1, "Unable to read from INTERRUPT_MASK register dev:  3!", 0xE7002E2A, 0, SWITCH_NO_ANSWER, 3, AER | D},
      {3, "Unable to read from INTERRUPT_MASK dev:  3!", 0xE7002E2A, 0, SWITCH_NO_ANSWER, 3, AER | D},
      {5, "Unable to read from INTERRUPT_MASK dev:  3!", 0xE7002E2A, 0, SWITCH_NO_ANSWER, 3, AER | D},
      {7, "Unable to read from INTERRUPT_MASK dev:  3!", 0xE7002E2A, 0, SWITCH_NO_ANSWER, 3, AER | D},
      {3, " Fails when read from LXT9784 ID register, PHY 1: 03", 0xE7002E7A, 0x02A8, 0, 3, AER | D},
      {4, " Fails when read from LXT9784 ID register 2, PHY : 03", 0xE7002E7A, 0x0250, 0, 3, AER | D}},
     7, {"\nUnable to read from DEVICE_TYPE dev:  3!\n "}},
    {"switch device 1 answers late", [](swboard::Board& b) { b.gt48330().chip(1).slow = true; }, 12,
     {{1, "Unable to read from DEVICE_TYPE register dev:  1 ", 0xE7002C02, 0, SWITCH_NO_ANSWER, 1, AER | D}}, 7,
     {}},
    {"switch device 2 of another type", [](swboard::Board& b) { b.gt48330().chip(2).wrong_id = true; }, 12,
     {{3, " Fails when reading from DEVICE_TYPE register dev:  2!", 0xE7002C02, 0x835011AB, 0x835111AB, 2,
       AER | D}},
     1, {"\nFails when reading from DEVICE_TYPE dev:  2 "}},
    {"relay busy", [](swboard::Board& b) { b.gt48330().relay_busy = true; }, 12,
     {{1, "Unable to read from DEVICE_TYPE register dev:  0 ", 0xE7002C02, 0, SWITCH_RELAY_BUSY, 0, AER | D}},
     5 + 20 + 10, {}},
    {"dump of a dead device", [](swboard::Board& b) { b.gt48330().chip(2).dead = true; }, 15,
     {{0, "Global Control         :  FFFFFFFF", 0, 0, 0, 0, 0}}, 73, {}},
};

TEST(Faults, EachRowGivesItsRecordsAndTexts)
{
    for (const FaultRow& row : fault_rows) {
        SCOPED_TRACE(row.name);
        // A new board for each row, so that no fault leaks into the next one. The fault has to go
        // in before StationRun is built, as the constructor carries out the whole run.
        swboard::Board board;
        row.fault(board);
        StationRun run(board, row.test);
        // Failed tests show up in the records and not in the exit status, which stays 0 for a
        // faulty board too.
        EXPECT_EQ(run.status, 0);
        const std::vector<ERR_MSG>& got = run.results();
        if (row.record_count) {
            EXPECT_EQ(got.size(), row.record_count) << run.output();
        }
        // Protects the indexing of got below. A failure here leaves the whole test function, so
        // the rows after this one do not run; the EXPECT checks let the loop go on.
        ASSERT_GE(got.size(), row.records.size()) << run.output();
        for (size_t k = 0; k < row.records.size(); k++) {
            SCOPED_TRACE("record " + std::to_string(k));
            check_record(got[k], row.records[k]);
        }
        for (const std::string& text : row.console)
            EXPECT_NE(run.output().find(text), std::string::npos) << text << "\n" << run.output();
    }
}

TEST(Faults, NoVmqRecordMeansTheDefaultAddresses)
{
    swboard::Board board;
    // Has to come before the run, which must then pass test 12 without a record.
    board.write_memory_list(false);
    StationRun run(board, 12);
    EXPECT_TRUE(run.results().empty()) << run.output();
    hwinfo info;
    // run is still in scope, so the board and the PROM that it attached are alive when the
    // addresses are looked up here.
    get_chip_base(&info);
    EXPECT_EQ(info.base, 0xE7000000u);
    EXPECT_EQ(info.vmqbase, 0xEA000000u);
}

TEST(SwitchAccess, AReadRequestIsFourMailboxWritesInOrder)
{
    MonitorRun m("");
    swmgr mgr;
    // Prepares mgr for the register reads below, so nothing after it makes sense if it fails. The
    // next line checks that a null manager is answered with an error code.
    ASSERT_EQ(install_device(nullptr, &mgr), SWITCH_OK);
    EXPECT_EQ(install_device(nullptr, nullptr), SWITCH_NO_MANAGER);
    std::vector<swboard::Access> trace;
    // Set after install_device, so that the trace holds the accesses of the register read and not
    // those of the installation.
    m.board.trace = &trace;
    uint32_t value = 0;
    EXPECT_EQ(read_register(&mgr, 0x1600, 3, &value), SWITCH_OK);
    // The same device type value that the fault table expects from a good device.
    EXPECT_EQ(value, 0x835011ABu);
    std::vector<std::pair<uint32_t, uint32_t>> mailbox;
    // Keeps the writes that fall into the 16 bytes of the mailbox and ignores reads and other
    // addresses. Offsets are stored relative to the mailbox, which makes the expected list
    // independent of the base address.
    for (const swboard::Access& a : trace)
        if (a.write && a.addr >= GT48330_BASE + GT_MAILBOX_A && a.addr < GT48330_BASE + GT_MAILBOX_A + 16) {
            EXPECT_EQ(a.width, 2u);
            mailbox.push_back({a.addr - (GT48330_BASE + GT_MAILBOX_A), a.value});
        }
    // The order matters: offsets 4, 8 and 12 are filled first, and offset 0 with 0xC000 comes
    // last. Comparing the vectors fails on a changed order, an extra write or a missing one.
    EXPECT_EQ(mailbox, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 0x0096}, {8, 0}, {12, 0}, {0, 0xC000}}));

    // Device 5 does not exist: the chip is not touched.
    trace.clear();
    EXPECT_EQ(read_register(&mgr, 0x1600, 5, &value), SWITCH_NO_DEVICE);
    EXPECT_TRUE(trace.empty());
    // trace is a local vector that is destroyed before m, so the board must not keep pointing at
    // it.
    m.board.trace = nullptr;
    // A global, so a value left in it would carry over into later tests in the same process.
    g_pCtx = nullptr;
}

TEST(Triggers, OnlyTestsFourToElevenPulseWithAllTypes)
{
    MonitorRun m("T A\r" + all_tests_line(table_order()) + "G\rEXIT\r");
    std::vector<std::pair<int, int>> changes; // level, running test
    // Installed before run(), so the changes made at start-up are recorded as well.
    // subtest_number_run counts from 0, hence the + 1 to get the test number.
    m.board.immr().on_trigger = [&](int level) { changes.push_back({level, subtest_number_run + 1}); };
    m.run();
    // Start-up drives low, high and two pulses; the run ends high.
    ASSERT_GE(changes.size(), 8u);
    // A set, so several pulses from one test count once; the check is about which tests pulse, not
    // how often.
    std::set<int> pulsing;
    // Skips the six start-up changes at indexes 0 to 5 (low, high, then two pulses of low and
    // high) and the last change, which belongs to the end of the run. Of the rest it takes the
    // rising edges. Writing k + 1 < size() avoids subtracting from an unsigned size.
    for (size_t k = 6; k + 1 < changes.size(); k++)
        if (changes[k].first == 1)
            pulsing.insert(changes[k].second);
    EXPECT_EQ(pulsing, (std::set<int>{4, 5, 6, 7, 8, 9, 10, 11}));
}

// Installed code that keeps the built-in tests and adds its own from 18 on.
void load_demo_ext(swboard::Board& board, uint32_t at)
{
    // sizeof counts the terminating zero, so 13 bytes are written: 12 characters and the zero that
    // ends the name.
    const char image[] = "QDTFdemo_ext";
    for (unsigned k = 0; k < sizeof image; k++)
        board.write(at + k, 1, uint8_t(image[k]));
}

TEST(InstalledCode, RamTestsRestoreTheBuiltInTableBeforeOverwritingIt)
{
    // The typed address is hexadecimal and must match the one given to load_demo_ext. Test 3 runs
    // first in the sequence and overwrites the installed code, so 18 is refused both in the
    // sequence and when typed alone, and 3 still runs afterwards.
    MonitorRun m("IDTF 100000\rS 3 18\rG\r18\r3\rEXIT\r");
    load_demo_ext(m.board, 0x100000);
    std::string out = m.run();
    EXPECT_EQ(m.status, 0) << out;
    EXPECT_NE(out.find("Subtest:03 Installed test code overwritten by RAM test: built-in tests restored\n\r"),
              std::string::npos)
        << out;
    // 18 was in the sequence, but the restored table ends at 17.
    EXPECT_NE(out.find("Error:  00 \n\r\n\rParameter error\n\r>18\n\rParameter error\n\r>3"), std::string::npos)
        << out;
    // Test 3 runs twice, but the second time the built-in table is already in place, so there is
    // nothing to restore and no second message.
    EXPECT_EQ(count_of(out, "built-in tests restored"), 1);
}

TEST(InstalledCode, InstalledTestsRunWhileTheirCodeIsIntactAndHaltTheBoardOnceItIsNot)
{
    // Installed above the test area: the RAM tests leave it alone.
    MonitorRun m("IDTF 80000\r18\r2\r18\rEXIT\r");
    // The image has to be in memory before run(), because IDTF is the first command the monitor
    // reads.
    load_demo_ext(m.board, 0x80000);
    std::string out = m.run();
    EXPECT_EQ(m.status, 0) << out;
    EXPECT_EQ(count_of(out, "built-in tests restored"), 0);
    // 18 is typed on either side of RAM test 2, and both runs must pass.
    EXPECT_EQ(count_of(out, "Index: 03\n\rError:  00 "), 2) << out;

    // Overwritten some other way: the stand-in stops the board.
    MonitorRun broken("IDTF 100000\rWB 100000 0\r18\rEXIT\r");
    // WB then replaces the first byte of the image, the Q of QDTF, after IDTF has accepted it and
    // before 18 is run.
    load_demo_ext(broken.board, 0x100000);
    std::string reason;
    broken.run();
    // Status 3 shows that the run ended at 18; reaching EXIT would have given 0, as in the first
    // half.
    EXPECT_EQ(broken.status, 3);
}

TEST(Helpers, BitReversalAndAddressPlugs)
{
    // Reverses the lowest bits, as many as the second argument says: 01001 becomes 10010, which is
    // 0x12. In the next line the FF above the 8 bits is dropped and 01 becomes 0x80.
    EXPECT_EQ(roll_like_tube(0x09, 5), 0x12);
    EXPECT_EQ(roll_like_tube(0xFF01, 8), 0x80);
    EXPECT_EQ(invert_uns16(0x0001), 0x8000);
    // Bits 13 and 12 move to 2 and 3, which gives 0x000C.
    EXPECT_EQ(invert_uns16(0x3000), 0x000C);
    struct Case {
        uint32_t word;
        uint32_t plug;
        uint32_t key;
    };
    // 254 is the answer to a parity error: word 0x6 gives key 12 for plug 0, and 0x7, with one
    // more bit set, gives 254. Words 0x2 and 0x3 both give 8, so the lowest bit alone does not
    // decide it. Plugs 2 and 4 give 255 even with all 16 low bits set.
    const Case cases[] = {
        {0x00000006, 0, 12},  {0x00000007, 0, 254}, {0x00000003, 0, 8},   {0x00000002, 0, 8},
        {0x00004800, 1, 9},   {0x00004C00, 1, 254}, {0x00000440, 3, 8},   {0x000000E0, 3, 254},
        {0x0000FFFF, 2, 255}, {0x0000FFFF, 4, 255},
    };
    for (const Case& c : cases) {
        // Attaches a fresh board for get_ap to read; the plug word must be set between this line
        // and the call.
        MonitorRun m("");
        m.board.lunbic().plug_word = c.word;
        EXPECT_EQ(get_ap(c.plug), c.key) << std::hex << c.word << " plug " << c.plug;
    }
}

} // namespace
