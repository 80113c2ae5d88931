/*
 * Turns one line of a register file into a checked RegisterLine. The line is split into words, the
 * leading words choose between a version line, a register line and a skipped one, and the words
 * that matter are then checked, with registers and values padded to a fixed width. The helpers
 * report a failure through a bool or an error text, which the parser wraps into a line of kind
 * Bad, so a failed line carries nothing but its error. Nothing is remembered from one line to the
 * next.
 */
#include "chipburn/core/RegisterFile.h"

#include "chipburn/core/HexText.h"

const char* const registerTooLongText = "Register offset should be 4 digits Max. ! ";

std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

namespace {

// A missing word reads as empty, which is why a bare "offset" is accepted as register 0000 with
// value 00000000.
std::string WordAt(const std::vector<std::string>& words, std::size_t index)
{
    return index < words.size() ? words[index] : std::string();
}

RegisterLine Bad(const std::string& error)
{
    RegisterLine line;
    line.kind = LineKind::Bad;
    line.error = error;
    return line;
}

// '0x1F' is hexadecimal as written, anything else a binary number.
bool PrepareValue(const std::string& word, std::string& hex, std::string& error)
{
    // Only a lower-case x marks hexadecimal, so "0X1F" is tried as binary and refused.
    if (word.size() >= 2 && word[1] == 'x') {
        hex = word.substr(2);
        if (!IsHexText(hex)) {
            error = "Bad hexadecimal value '" + word + "'";
            return false;
        }
    } else {
        auto converted = BinaryToHex(word);
        if (!converted) {
            error = "Bad binary value '" + word + "' (only 0 and 1, at most 32 bits; write hexadecimal as 0x...)";
            return false;
        }
        hex = *converted;
    }
    hex = PadLeft(hex, 8);
    return true;
}

// 'hw5' is device 5, 'HW1f' device 31; too short or no digit gives device 0.
unsigned DeviceFromKindWord(const std::string& kind)
{
    // The digits start at index 2, after "hw". At most two are read, so 'HW1f' gives 1 * 16 + 15 =
    // 31 and no device exceeds 255.
    if (kind.size() < 3 || !IsHexDigit(kind[2]))
        return 0;
    unsigned device = HexDigitValue(kind[2]);
    if (kind.size() >= 4 && IsHexDigit(kind[3]))
        device = device * 16 + HexDigitValue(kind[3]);
    return device;
}

bool IsVersionText(const std::string& version)
{
    return IsHexText(version.substr(0, versionImageChars));
}

} // namespace

RegisterLine ParseRegisterFileLine(const std::string& text)
{
    auto words = SplitWords(text);
    RegisterLine line;
    if (WordAt(words, 0) == "eeprom" && WordAt(words, 1) == "version") {
        line.kind = LineKind::Version;
        line.version = WordAt(words, 2);
        if (!IsVersionText(line.version))
            return Bad("Bad EEPROM version '" + line.version + "' (hexadecimal digits only)");
        return line;
    }
    if (WordAt(words, 0) != "offset")
        return line;

    line.kind = LineKind::Register;
    std::string reg = WordAt(words, 1);
    std::string kind = WordAt(words, 2);
    line.indirect = !kind.empty() && (kind[0] == 'h' || kind[0] == 'H');
    std::string valueWord = line.indirect ? WordAt(words, 3) : kind;

    std::string error;
    // The value is checked before the register, so a line wrong in both reports the value.
    if (!PrepareValue(valueWord, line.value, error))
        return Bad(error);
    if (reg.size() > 4)
        return Bad(registerTooLongText);
    if (!IsHexText(reg))
        return Bad("Bad register offset '" + reg + "' (hexadecimal digits only)");
    line.reg = PadLeft(reg, 4);
    if (line.indirect)
        line.device = DeviceFromKindWord(kind);
    return line;
}
