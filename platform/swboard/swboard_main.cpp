// `quonder` on the simulated board: console on stdin/stdout, the production
// station's answers from a script (--script FILE), the board's faults from a
// board file (--board FILE).
#include <cstdio>
#include <cstring>
#include <fstream>
#include "platform/swboard/BoardFile.h"
#include "platform/swboard/Hosted.h"

// Returns 64 for a bad command line or settings file, otherwise the status of run_monitor.
int main(int argc, char** argv)
{
    swboard::PromScript script;
    swboard::Board board;
    // Files are applied in the order given, so a second script overrides single values but adds to
    // the continue answers.
    for (int i = 1; i < argc; i++) {
        bool is_script = std::strcmp(argv[i], "--script") == 0;
        // An option with no file after it falls through to the usage message.
        if ((is_script || std::strcmp(argv[i], "--board") == 0) && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            std::string error;
            if (!in) {
                std::fprintf(stderr, "quonder: cannot open %s\n", argv[i]);
                return 64;
            }
            if (is_script ? !swboard::parse_script(in, script, error) : !swboard::parse_board(in, board, error)) {
                std::fprintf(stderr, "quonder: %s: %s\n", argv[i], error.c_str());
                return 64;
            }
        } else {
            std::fprintf(stderr, "usage: quonder [--script FILE] [--board FILE]\n");
            return 64;
        }
    }
    swboard::StdioConsole console;
    // Prom holds its own copy of the script, so all options must be parsed before this.
    swboard::Prom prom(console, script);
    if (script.log_trigger)
        board.immr().on_trigger = [&](int level) { prom.log("trigger " + std::to_string(level), "BOARD"); };
    swboard::attach(board, prom);
    std::string reason;
    int status = swboard::run_monitor(&reason);
    // Console output is buffered and stderr is not; flushing first keeps the closing message last.
    std::fflush(stdout);
    if (status == 2)
        std::fprintf(stderr, "quonder: console input ended\n");
    if (status == 3)
        std::fprintf(stderr, "quonder: board halted: %s\n", reason.c_str());
    return status;
}
