// Runs the monitor in-process on a fresh simulated board with a string console.
#pragma once
#include <string>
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
