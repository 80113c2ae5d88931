// The operating system's Symbol as tests stand it in, with what the tests
// need to make and destroy objects that oslib code later destroys or made:
// these live in the oslib archive's world (its allocator), not the host's.
#pragma once
#include "oslib/symbols/Symbol.h"
#include "oslib/symbols/VexTableOfSymbols.h"

Symbol* makeSymbol(const char* name, unsigned long address);
VexTableOfSymbols* makeTable(int size);
void destroyTable(VexTableOfSymbols* table);
// getName calls on stand-in symbols so far, and stand-ins destroyed so far.
extern int symbolNameCalls;
extern int symbolsDestroyed;
