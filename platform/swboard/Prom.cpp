/*
 * Serves numbered PROM calls against a console port and a script of prepared answers.
 * Prom::service() is the entry: console calls go straight to the port, station calls take their
 * answer from the script and leave a log line on the same console. The two ways out other than a
 * return value are exceptions, ConsoleClosed when input has ended and BoardHalted when the
 * script's call limit is reached.
 */
#include "platform/swboard/Prom.h"
#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include "platform/swboard/Board.h"
#include "platform/swboard/SettingLines.h"
#include "switchtest/Services.h"

namespace swboard {

int StdioConsole::get()
{
    unsigned char c;
    // Output waits in the stdio buffer, so a prompt has to be flushed before the read blocks. The
    // read itself bypasses stdin's buffer, because characters held there would be invisible to the
    // poll() in waiting().
    std::fflush(stdout);
    return ::read(0, &c, 1) == 1 ? c : -1;
}

bool StdioConsole::waiting()
{
    pollfd p{0, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void StdioConsole::put(char c) { std::fputc(c, stdout); }

bool parse_script(std::istream& in, PromScript& script, std::string& error)
{
    auto setting = [&](const std::string& key, std::istringstream& words) {
        uint32_t value;
        if (key == "log_trigger") {
            script.log_trigger = true;
        } else if (key == "continue") {
            while (words >> value)
                script.continue_answers.push_back(value);
            // The loop ends on a failed extraction; clearing that state lets read_setting_lines
            // check whether the line was used up.
            words.clear();
        } else if ((key == "testplug" || key == "get_test" || key == "key_polls" || key == "reset_after") &&
                   (words >> value)) {
            (key == "testplug"    ? script.testplug
             : key == "get_test"  ? script.get_test
             : key == "key_polls" ? script.key_polls
                                  : script.reset_after) = value;
        } else {
            return false;
        }
        return true;
    };
    return read_setting_lines(in, setting, error);
}

Prom::Prom(ConsolePort& console, PromScript script) : console_(console), script_(std::move(script)) {}

void Prom::log(const std::string& line, const char* source)
{
    if (!script_.log_services)
        return;
    for (char c : "[" + std::string(source) + "] " + line + "\n")
        console_.put(c);
}

void Prom::result(const ERR_MSG& msg)
{
    // The copy is kept even when logging is off, as log() drops the line only later.
    results_.push_back(msg);
    char fields[200];
    std::snprintf(fields, sizeof fields,
                  "RESULT sub_test_nr=%u index_nr=%u loop_nr=%u error_code=%u report_detail=%u "
                  "report_adr_exp_rec=%u report_exp_rec=%u error_detail=0x%08x adr=0x%08x exp=0x%08x rec=0x%08x",
                  msg.sub_test_nr, msg.index_nr, msg.loop_nr, msg.error_code, msg.report_detail,
                  msg.report_adr_exp_rec, msg.report_exp_rec, uint32_t(msg.error_detail), uint32_t(msg.adr),
                  uint32_t(msg.exp), uint32_t(msg.rec));
    std::string text;
    // Stops at err_msg_text_size as well as at a zero, so a text that fills the field is not read
    // past its end.
    for (unsigned k = 0; k < err_msg_text_size && msg.misc[k]; k++) {
        unsigned char c = uint8_t(msg.misc[k]);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            text += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            text += esc;
        }
    }
    log(std::string(fields) + " misc=\"" + text + "\"");
}

uint32_t Prom::service(uint32_t number, uintptr_t arg)
{
    // With reset_after 3, three calls see 0, 1 and 2 and are answered, and the fourth throws
    // before it is served.
    if (script_.reset_after && served_++ == script_.reset_after)
        throw BoardHalted{"the PROM script reset the board after " + std::to_string(script_.reset_after) + " calls"};
    switch (number) {
    case V24PUTC: console_.put(char(arg & 0xFF)); return 0;
    case V24GETC: {
        int c = console_.get();
        if (c < 0)
            throw ConsoleClosed{};
        polls_since_read_ = 0;
        return uint32_t(c);
    }
    case V24STAT:
        // With key_polls 4, four calls answer 0 even if a key is waiting, and the fifth asks the
        // console. The count starts at zero, so this holds before the first read too.
        if (polls_since_read_ < script_.key_polls) {
            polls_since_read_++;
            return 0;
        }
        return console_.waiting() ? 1 : 0;
    case V24BAUD:
        baud_ = uint32_t(arg);
        log("V24BAUD " + std::to_string(baud_));
        return 0;
    case READTESTPLUG: return script_.testplug;
    case DRAMLIST: return Board::MEMORY_LIST;
    // Here arg is the address of a record, not a number.
    case RESULT: result(*reinterpret_cast<const ERR_MSG*>(arg)); return 0;
    case SUB_TEST: log("SUB_TEST " + std::to_string(arg)); return 0;
    case INDEX: log("INDEX " + std::to_string(arg)); return 0;
    case CONTINUE: {
        uint32_t answer = CONTINUE_STOP;
        if (!script_.continue_answers.empty()) {
            answer = script_.continue_answers.front();
            script_.continue_answers.pop_front();
        }
        log("CONTINUE -> " + std::to_string(answer));
        return answer;
    }
    case GET_TEST: log("GET_TEST -> " + std::to_string(script_.get_test)); return script_.get_test;
    case ADD_LOOP: log("ADD_LOOP " + std::to_string(arg)); return 0;
    default: log("service " + std::to_string(number) + " not served"); return 0;
    }
}

} // namespace swboard
