// The system's Symbol, defined outside oslib by the operating system: the
// shape the relocator and its table of symbols are compiled against.
#pragma once
#include "oslib/symbols/HashTableItem.h"

class Symbol : public HashTableItem {
public:
    Symbol(char* name, unsigned long address);
    ~Symbol() override;
    const char* getName() override;
    unsigned long getAddress();

private:
    char* name;
    unsigned long address;
};
