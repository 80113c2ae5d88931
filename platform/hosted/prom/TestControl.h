// The test control of a hosted PROM program: commands on stdin, one a line,
// answered on stdout while the board runs. A command's output lines start
// with "| "; its last line is "= <number>" (done) or "! <reason>" (refused).
// Console output goes to stdout as well, never inside a control line.
//
//   hold             the clock stops; only `step` moves it (frames still flow)
//   release          the clock follows real time again from where it stands
//   step MS          moves the held clock on MS milliseconds, ticks and all
//   now              the board time in milliseconds
//   counters         the stack's counters, one "| <name> <value>" line each
//   run NAME ARG...  runs a test service inside a PROM signal, as stack code runs
//   services         the services' names and usage
//   quit             ends the process (so does the end of stdin)
#pragma once

namespace TestControl {

// A test service: called with its name in argv[0]; prints with reply(); its
// answer is the command's "= " number.
using Service = int (*)(int argc, char** argv);
// Registers a service (usually through a static ServiceRecord).
void addService(const char* name, Service service, const char* usage);
struct ServiceRecord {
    ServiceRecord(const char* name, Service service, const char* usage) { addService(name, service, usage); }
};

// One "| " line of the running command's output.
void reply(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What `counters` prints (through reply()).
void setCounters(void (*print)());

// Serves stdin until `quit` or its end: the board's idle loop.
[[noreturn]] void serve();

}  // namespace TestControl
