#include "oslib/tests/SymbolStandIn.h"

int symbolNameCalls;
int symbolsDestroyed;

Symbol::Symbol(char* symbolName, unsigned long symbolAddress) : name(symbolName), address(symbolAddress) {}
Symbol::~Symbol() { ++symbolsDestroyed; }
const char* Symbol::getName() {
    ++symbolNameCalls;
    return name;
}
unsigned long Symbol::getAddress() { return address; }

Symbol* makeSymbol(const char* name, unsigned long address) { return new Symbol(const_cast<char*>(name), address); }
VexTableOfSymbols* makeTable(int size) { return new VexTableOfSymbols(size); }
void destroyTable(VexTableOfSymbols* table) { delete table; }
