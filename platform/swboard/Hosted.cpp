// The monitor's hardware seam on the simulated board.
#include "platform/swboard/Hosted.h"
#include <cstdio>
#include "switchtest/Hardware.h"
#include "switchtest/Monitor.h"

namespace swboard {

namespace {
// Both are borrowed: attach() keeps just the addresses, so the board and PROM must outlive the
// monitor's use of them.
Board* current_board;
Prom* current_prom;

Board& board()
{
    if (!current_board)
        throw BoardHalted{"no board attached"};
    return *current_board;
}
} // namespace

void attach(Board& b, Prom& prom)
{
    current_board = &b;
    current_prom = &prom;
}

// The monitor is left either by returning or by an exception thrown from below it. Exceptions
// other than these two types pass on to the caller. `halt_reason` may be null and is written for
// result 3 alone.
int run_monitor(std::string* halt_reason)
{
    try {
        monitor_main();
        return 0;
    } catch (const ConsoleClosed&) {
        return 2;
    } catch (const BoardHalted& halted) {
        if (halt_reason)
            *halt_reason = halted.reason;
        return 3;
    }
}

} // namespace swboard

using swboard::board;

// These keep the access width, which matters because device models react to particular widths; a
// 16-bit write split into bytes would not start a mailbox request.
uint8_t hw_read8(uint32_t addr) { return uint8_t(board().read(addr, 1)); }
uint16_t hw_read16(uint32_t addr) { return uint16_t(board().read(addr, 2)); }
uint32_t hw_read32(uint32_t addr) { return board().read(addr, 4); }
void hw_write8(uint32_t addr, uint8_t value) { board().write(addr, 1, value); }
void hw_write16(uint32_t addr, uint16_t value) { board().write(addr, 2, value); }
void hw_write32(uint32_t addr, uint32_t value) { board().write(addr, 4, value); }

// The board has PROM code at a single address, the one its constructor stores at PBOOT_JUMPADDR.
// Another entry halts the run.
uint32_t hw_prom_call(uint32_t entry, uint32_t number, uintptr_t arg)
{
    if (entry != swboard::Board::PROM_SERVICE_ENTRY || !swboard::current_prom) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "PROM call through 0x%08x: no code there", entry);
        throw swboard::BoardHalted{reason};
    }
    return swboard::current_prom->service(number, arg);
}

// Finding no code does not halt here: the reason goes to stderr and the caller gets null to
// handle.
dtf_entry hw_code_at(uint32_t addr)
{
    std::string why;
    dtf_entry entry = board().code_at(addr, why);
    if (!entry)
        std::fprintf(stderr, "swboard: call of 0x%08x: %s\n", addr, why.c_str());
    return entry;
}

// The board counts the passes instead of spinning: models with latencies
// (the G.Link relay) advance by them.
void hw_delay_loop(uint32_t passes) { board().delay(passes); }

// Taken from the knob without a bus access, so it leaves no trace entry.
uint32_t hw_read_immr() { return board().immr_register; }
