/*
 * Serves a line-based command language on stdin while the board idles. serve() registers
 * readCommands() as a wake source and halts for ever; input is gathered in pending, cut into
 * lines, split into words and passed to execute(). A result is printed as "= N", a refusal as "!
 * reason", and reply() adds "| text" lines ahead of the result. Services register through
 * addService() and run by name inside a driver signal.
 */
#include "platform/hosted/prom/TestControl.h"
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/Cpu.h"

namespace TestControl {
namespace {

struct Entry {
    const char* name;
    Service service;
    const char* usage;
};
// The list is built on first use, because service records in other files may register during
// static initialisation, before this file's own globals exist.
std::vector<Entry>& services() {
    static std::vector<Entry> list;
    return list;
}
void (*counterPrinter)();

constexpr size_t maxLine = 4096;
constexpr int maxWords = 32;
// Keeps a partial line between reads, since one read may end in the middle of a command.
std::string pending;  // stdin bytes not yet a whole line

// Control lines start at a line's beginning even when the console is in the
// middle of one; the console capture is kept short.
void startLine() {
    std::string& console = HostedPorts::consoleOutput();
    if (!console.empty() && console.back() != '\n')
        fputc('\n', stdout);
    // Leaves a single newline as the captured output, so the next control line sees a line's
    // beginning and adds no blank line unless the console has printed since.
    console.assign(1, '\n');
}

void answer(int result) {
    startLine();
    printf("= %d\n", result);
    fflush(stdout);
}

void refuse(const char* reason) {
    startLine();
    printf("! %s\n", reason);
    fflush(stdout);
}

// Carries a call and its result through the signal's single pointer argument. It lives on
// execute()'s stack, so the signal has to finish before execute() returns.
struct Run {
    Service service;
    int argc;
    char** argv;
    int result;
};
void runInSignal(void* run) {
    auto* r = static_cast<Run*>(run);
    r->result = r->service(r->argc, r->argv);
}

bool number(const char* text, unsigned long* value) {
    char* end;
    *value = strtoul(text, &end, 0);
    return *text && !*end;
}

void execute(int argc, char** argv) {
    std::string command = argv[0];
    unsigned long value = 0;
    if (command == "hold" && argc == 1) {
        HostedBoard::holdClock(true);
        // The clock commands answer the board time in whole milliseconds, so 2500 microseconds
        // prints as 2.
        answer(int(HostedBoard::nowMicroseconds() / 1000));
    } else if (command == "release" && argc == 1) {
        HostedBoard::holdClock(false);
        answer(int(HostedBoard::nowMicroseconds() / 1000));
    } else if (command == "step" && argc == 2 && number(argv[1], &value)) {
        if (!HostedBoard::clockHeld())
            return refuse("the clock is not held");
        // Advances one millisecond per call rather than in a single jump; a step of 0 only reports
        // the time.
        for (unsigned long ms = 0; ms < value; ++ms)
            HostedBoard::stepMilliseconds(1);
        answer(int(HostedBoard::nowMicroseconds() / 1000));
    } else if (command == "now" && argc == 1) {
        answer(int(HostedBoard::nowMicroseconds() / 1000));
    } else if (command == "counters" && argc == 1) {
        if (counterPrinter)
            counterPrinter();
        answer(0);
    } else if (command == "services" && argc == 1) {
        for (const Entry& e : services())
            reply("%s %s", e.name, e.usage);
        answer(int(services().size()));
    } else if (command == "run" && argc >= 2) {
        for (const Entry& e : services()) {
            // Reuses command to hold the service's name, which makes this a string comparison
            // rather than one of pointers.
            if (command = argv[1]; command != e.name)
                continue;
            // Drops the word "run", so the service sees its own name as argv[0]: "run impair 0 1 0
            // 0 0 0" arrives with an argc of 7.
            Run run{e.service, argc - 1, argv + 1, 0};
            // The ring runs at once here: the control is outside every interrupt.
            Koral_driverSendSignal(runInSignal, &run);
            return answer(run.result);
        }
        refuse("no such service");
    } else if (command == "quit" && argc == 1) {
        // Answered before exit(), so the reader gets a result line for this command too.
        answer(0);
        exit(0);
    } else {
        refuse("unknown command or wrong arguments");
    }
}

void executeLine(std::string line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // strtok() writes terminators into its input, so it works on a mutable copy that must outlive
    // the argv pointers into it.
    std::vector<char> text(line.begin(), line.end());
    text.push_back(0);
    char* argv[maxWords + 1] = {};
    int argc = 0;
    for (char* word = strtok(text.data(), " \t"); word; word = strtok(nullptr, " \t")) {
        // Tested before storing, so 32 words are accepted and a 33rd refuses the whole line; the
        // extra argv slot stays null as terminator.
        if (argc == maxWords)
            return refuse("too many words");
        argv[argc++] = word;
    }
    if (argc)
        execute(argc, argv);
}

void readCommands(void*) {
    char buffer[1024];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    // End of input or a read error ends the process with status 0, so closing stdin stops the
    // program.
    if (n <= 0) {
        fflush(stdout);
        exit(0);
    }
    pending.append(buffer, size_t(n));
    // One read may bring several lines. Each is removed from pending before it runs, and an
    // unfinished tail waits for the next read.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        executeLine(line);
    }
    // Checked after whole lines are taken out, so it bounds only an unfinished line. The bytes
    // dropped are those so far; whatever follows, up to the newline, is read as a new command.
    if (pending.size() > maxLine) {
        pending.clear();
        refuse("line too long");
    }
}

}  // namespace

void addService(const char* name, Service service, const char* usage) { services().push_back({name, service, usage}); }

void reply(const char* format, ...) {
    startLine();
    fputs("| ", stdout);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fputc('\n', stdout);
    fflush(stdout);
}

void setCounters(void (*print)()) { counterPrinter = print; }

void serve() {
    static int context;
    // Registered before the first halt, so that input on descriptor 0 can wake the board; all
    // later work happens from within cpuHalt().
    HostedBoard::addWakeSource({0, nullptr, readCommands, &context});
    cpuEnableInterrupts();
    for (;;)
        cpuHalt();
}

}  // namespace TestControl
