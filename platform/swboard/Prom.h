// The board's boot PROM as the monitor meets it: numbered services on a
// console port, answers for the production station from a script, and a log
// of the station's calls with each result record decoded field by field.
#pragma once
#include <cstdint>
#include <deque>
#include <istream>
#include <string>
#include <vector>
#include "switchtest/ErrMsg.h"

namespace swboard {

// The console line ended: nothing more will ever be typed.
struct ConsoleClosed {};

class ConsolePort {
public:
    virtual ~ConsolePort() = default;
    virtual int get() = 0;          // next character, -1 when the input has ended
    virtual bool waiting() = 0;     // a character can be read without waiting
    virtual void put(char c) = 0;
};

// Console on the process's stdin and stdout.
class StdioConsole : public ConsolePort {
public:
    int get() override;
    bool waiting() override;
    void put(char c) override;
};

// Console on strings, for tests.
class BufferConsole : public ConsolePort {
public:
    explicit BufferConsole(std::string input) : input_(std::move(input)) {}
    int get() override { return pos_ < input_.size() ? uint8_t(input_[pos_++]) : -1; }
    bool waiting() override { return pos_ < input_.size(); }
    void put(char c) override { output += c; }
    std::string output;

private:
    std::string input_;
    size_t pos_ = 0;
};

// What the production station and the board answer.
struct PromScript {
    uint32_t testplug = 1;
    uint32_t get_test = 0;
    std::deque<uint32_t> continue_answers; // CONTINUE answers 255 once these are used up
    uint32_t key_polls = 0;                // V24STAT says "no key" this often after each read
    uint32_t reset_after = 0;              // the board resets after serving this many calls (0: never)
    bool log_services = true;
    bool log_trigger = false;
};

// Reads "testplug N", "get_test N", "continue N N ...", "key_polls N", "reset_after N",
// "log_trigger" lines ('#' starts a comment). Returns false with `error` set.
bool parse_script(std::istream& in, PromScript& script, std::string& error);

class Prom {
public:
    static constexpr uint32_t CONTINUE_STOP = 255;

    Prom(ConsolePort& console, PromScript script);
    uint32_t service(uint32_t number, uintptr_t arg);
    // One log line on the console, tagged with where it comes from.
    void log(const std::string& line, const char* source = "PROM");

    const std::vector<ERR_MSG>& results() const { return results_; }
    uint32_t baud() const { return baud_; }

private:
    void result(const ERR_MSG& msg);

    ConsolePort& console_;
    PromScript script_;
    uint32_t polls_since_read_ = 0;
    uint32_t served_ = 0;
    uint32_t baud_ = 9600;
    std::vector<ERR_MSG> results_;
};

} // namespace swboard
