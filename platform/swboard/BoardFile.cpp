/*
 * Turns setting lines into changes of a board's fault knobs. parse_board gives read_setting_lines
 * a callback that passes the setting's name and its words to line_knob, which sets a field itself
 * or leaves the words to a helper for memories or sensors. False means an unknown word or an
 * unusable value. Settings take effect as their line is handled, and nothing here undoes them if a
 * later line fails.
 */
#include "platform/swboard/BoardFile.h"
#include "platform/swboard/SettingLines.h"
#include "switchtest/BoardLayout.h"

namespace swboard {

namespace {

bool hex(std::istream& in, uint32_t& value)
{
    std::string word;
    if (!(in >> word))
        return false;
    try {
        size_t used;
        // Accepts an optional 0x prefix. Comparing `used` with the length rejects trailing
        // characters, so "12G" fails instead of giving 0x12; a word without leading digits throws
        // and ends in the catch.
        unsigned long v = std::stoul(word, &used, 16);
        if (used != word.size() || v > 0xFFFFFFFFul)
            return false;
        value = uint32_t(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A value that does not parse makes its condition false, and since no later branch matches the
// same knob, the chain ends in the final false. The bad_words address is a bus address and is made
// relative to `base`; the other values are stored as read.
bool memory_knob(std::istream& in, FaultyMemory& memory, uint32_t base)
{
    std::string knob;
    uint32_t value;
    in >> knob;
    if (knob == "stuck_high" && hex(in, value))
        memory.faults.stuck_high = value;
    else if (knob == "stuck_low" && hex(in, value))
        memory.faults.stuck_low = value;
    else if (knob == "alias" && hex(in, value))
        memory.faults.alias = value;
    else if (knob == "bad_words" && hex(in, value)) {
        unsigned count;
        // The comparison with `base` comes first because the unsigned subtraction would wrap for a
        // lower address.
        if (!(in >> count) || value < base || value - base >= memory.size())
            return false;
        // Offsets are rounded down to their word: offset 0x1002 with count 2 marks 0x1000 and
        // 0x1004. Words past the end of the memory are left out.
        for (unsigned k = 0; k < count && value - base + 4 * k < memory.size(); k++)
            memory.faults.bad_words.insert((value - base + 4 * k) & ~3u);
    } else
        return false;
    return true;
}

bool sensor_knob(std::istream& in, Lm75& sensor)
{
    std::string knob;
    in >> knob;
    if (knob == "absent") {
        sensor.absent = true;
        return true;
    }
    if (knob == "temperature")
        return bool(in >> sensor.temperature) && sensor.temperature >= -128 && sensor.temperature <= 127;
    std::string reg;
    if (knob != "stuck" || !(in >> reg) || (reg != "tos" && reg != "thyst"))
        return false;
    // One bit per register, so separate lines for tos and thyst add up.
    sensor.stuck |= 1u << (reg == "tos" ? Lm75::TOS : Lm75::THYST);
    return true;
}

// Conditions that also read from the stream may consume words and then fail. That is harmless to
// the later tests, because they compare against other keys and the line ends in false.
bool line_knob(std::istream& in, Board& board, const std::string& key)
{
    std::string word;
    uint32_t value;
    if (key == "dram")
        return memory_knob(in, board.dram(), DRAM_BASE);
    if (key == "sram")
        return memory_knob(in, board.sram(), VMQ_SRAM);
    if (key == "lunbic")
        return memory_knob(in, board.lunbic(), LUNBIC_BASE);
    if (key == "d31")
        return sensor_knob(in, board.d31());
    if (key == "dd27")
        return sensor_knob(in, board.dd27());
    if (key == "plug_word")
        return hex(in, board.lunbic().plug_word);
    if (key == "immr")
        return hex(in, board.immr_register);
    // Goes through the board's ordinary write path, so this sets a starting value that a later
    // write to the register replaces.
    if ((key == "pcdat" || key == "pddat") && hex(in, value) && value <= 0xFFFF) {
        board.write(key == "pcdat" ? PCDAT : PDDAT, 2, value);
        return true;
    }
    if (key == "vmq" && in >> word) {
        VmqRegisters& vmq = board.vmq();
        if (word == "no_interrupts")
            vmq.no_interrupts = true;
        else if (word == "mask_stuck")
            vmq.mask_stuck = true;
        else if (word == "irq_line_dead")
            vmq.irq_line_dead = true;
        else
            return word == "cause_stuck" && hex(in, vmq.cause_stuck);
        return true;
    }
    if (key == "cpcr" && in >> word) {
        if (word == "stuck")
            board.immr().cpcr_stuck = true;
        else
            return word == "polls" && bool(in >> board.immr().cpcr_polls);
        return true;
    }
    if (key == "glink" && in >> word && hex(in, value) && value <= 0xFF) {
        Gt48330& gt = board.gt48330();
        if (word == "id")
            gt.id = uint8_t(value);
        else if (word == "stuck_high")
            gt.glink_stuck_high = uint8_t(value);
        else if (word == "stuck_low")
            gt.glink_stuck_low = uint8_t(value);
        else
            return false;
        return true;
    }
    if (key == "relay") {
        if (!(in >> word) || word != "busy")
            return false;
        board.gt48330().relay_busy = true;
        return true;
    }
    if (key == "switch") {
        unsigned n;
        // chip() indexes its array without a check, so the device number must be tested before it
        // is used.
        if (!(in >> n >> word) || n >= Gt48330::DEVICES)
            return false;
        SwitchChip& chip = board.gt48330().chip(n);
        if (word == "dead")
            chip.dead = true;
        else if (word == "wrong_id")
            chip.wrong_id = true;
        else if (word == "slow")
            chip.slow = true;
        else
            return false;
        return true;
    }
    if (key == "memory_list" && in >> word && word == "no_vmq") {
        // Replaces the list that the board's constructor wrote with the VMQ included.
        board.write_memory_list(false);
        return true;
    }
    return false;
}

} // namespace

bool parse_board(std::istream& in, Board& board, std::string& error)
{
    return read_setting_lines(
        in, [&](const std::string& name, std::istringstream& words) { return line_knob(words, board, name); }, error);
}

} // namespace swboard
