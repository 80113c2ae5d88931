// Runs the monitor in-process on a fresh simulated board with a string console.
#pragma once
#include <cstring>
#include <string>
#include <vector>
#include "platform/swboard/Hosted.h"
#include "switchtest/Monitor.h"

struct MonitorRun {
    swboard::Board board;
    swboard::BufferConsole console;
    swboard::Prom prom;
    int status = -1;

    explicit MonitorRun(std::string input, swboard::PromScript script = {})
        : console(std::move(input)), prom(console, script)
    {
        swboard::attach(board, prom);
        baudrate = 0;
    }
    // Starts the monitor as the PROM does; returns the console output.
    const std::string& run()
    {
        status = swboard::run_monitor();
        return console.output;
    }
};

inline int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A production run on a given board: the station asks for test (or flow)
// `test` and `laps` laps, then stops.
struct StationRun {
    swboard::BufferConsole console{""};
    swboard::Prom prom;
    int status = -1;

    static swboard::PromScript script(uint32_t test, uint32_t laps)
    {
        swboard::PromScript s;
        s.testplug = 0;
        s.get_test = test;
        s.continue_answers = {laps};
        for (uint32_t k = 0; k < laps; k++)
            s.continue_answers.push_back(0);
        s.continue_answers.push_back(1);
        return s;
    }
    StationRun(swboard::Board& board, uint32_t test, uint32_t laps = 1) : prom(console, script(test, laps))
    {
        swboard::attach(board, prom);
        status = swboard::run_monitor();
    }
    const std::string& output() const { return console.output; }
    const std::vector<ERR_MSG>& results() const { return prom.results(); }
};

inline std::string text_of(const ERR_MSG& r) { return std::string(r.misc, strnlen(r.misc, sizeof r.misc)); }
