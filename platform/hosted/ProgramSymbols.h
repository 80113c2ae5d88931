// The running program's own symbol table, for test code that reads data the
// linker made local (a cut driver object's counters): the address of a named
// data object, as a debugger would find it.
#pragma once

namespace ProgramSymbols {

// The run-time address of the one data object called `name` in the
// program's symbol table; null when there is none or more than one.
void* find(const char* name);

}  // namespace ProgramSymbols
