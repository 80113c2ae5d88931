/*
 * Stands in for the kernel that driver code calls, by filling a function table with host versions.
 * The constructor makes itself current, empties the PromDb map, fills the table and only then
 * hands the area to Koral_driverInitialize. The table's functions are plain functions without an
 * object, so they reach the kernel's counter and printed text through current; therefore one
 * TestKernel can be in use at a time, and calls need it alive.
 */
#include "platform/koral/TestKernel.h"
#include <map>
#include <stdlib.h>
#include <string.h>
#include <vector>

TestKernel* TestKernel::current;

namespace {
std::map<std::string, std::vector<char>>& promDb() {
    static std::map<std::string, std::vector<char>> db;
    return db;
}
unsigned interruptLevel = 255;

void* alloc(unsigned size, void*) {
    ++TestKernel::current->allocations;
    return malloc(size);
}
void dealloc(void* block, void*) {
    if (block)
        --TestKernel::current->allocations;
    free(block);
}
// Returns 255 for any nonzero earlier level and 0 for level 0, not the exact level: after
// enable(3) the answer is 255.
unsigned setLevel(unsigned level, unsigned) {
    unsigned previous = interruptLevel ? 255 : 0;
    interruptLevel = level;
    return previous;
}
unsigned disable() { return setLevel(255, 0); }
void enable(unsigned level) { interruptLevel = level; }
int sendSignal(KoralSignalFunction function, void* argument) {
    function(argument);
    return 0;
}
int print(const char* text, int length) {
    TestKernel::current->printed.append(text, length);
    return length;
}
[[noreturn]] void reset(const char* text) { throw KernelReset{text}; }
// Returns the size, or -1 for an unknown key. The pointer leads into the map's own storage, so it
// holds only until the key is put again or a new TestKernel clears the map.
int promDbGet(const char* key, const void** value) {
    auto it = promDb().find(key);
    if (it == promDb().end())
        return -1;
    *value = it->second.data();
    return static_cast<int>(it->second.size());
}
int promDbPut(const char* key, const void* data, int size) {
    auto* bytes = static_cast<const char*>(data);
    promDb()[key] = std::vector<char>(bytes, bytes + size);
    return 0;
}
int promDbGetStr(const char* key, char** value) {
    const void* data;
    if (promDbGet(key, &data) < 0)
        return -1;
    *value = const_cast<char*>(static_cast<const char*>(data));
    return 0;
}
// The closing NUL is stored too, so "abc" takes 4 bytes and promDbGetStr can return the storage
// directly as a string.
int promDbPutStr(const char* key, char* text) { return promDbPut(key, text, static_cast<int>(strlen(text)) + 1); }
}  // namespace

TestKernel::TestKernel() {
    current = this;
    promDb().clear();
    table.alloc = alloc;
    table.dealloc = dealloc;
    table.setInterruptLevel = setLevel;
    table.disableInterrupts = disable;
    table.enableInterrupts = enable;
    table.sendSupervisorSignal = sendSignal;
    table.print = print;
    table.reportUserError = reset;
    table.reloadRequest = reset;
    table.PromDb_getStr = promDbGetStr;
    table.PromDb_putStr = promDbPutStr;
    table.PromDb_get = promDbGet;
    table.PromDb_put = promDbPut;
    execution.kesVersion = "Kes 1.0";
    area.osCalls = &table;
    area.execution = &execution;
    Koral_driverInitialize(&area);
}

TestKernel::~TestKernel() { current = nullptr; }
