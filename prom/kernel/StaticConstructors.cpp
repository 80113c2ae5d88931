/*
 * Calls the constructors in a list that is either counted or ended by a zero word.
 */
#include "prom/kernel/StaticConstructors.h"

void runConstructorList(const uintptr_t* list) {
    uintptr_t count = list[0];
    if (count == ~uintptr_t(0))
        for (count = 0; list[count + 1] != 0; ++count) {
        }
    // Entries start at index 1, behind the count word; a count of 0 calls nothing.
    for (uintptr_t i = count; i > 0; --i)
        reinterpret_cast<StaticConstructor>(list[i])();
}

#ifdef PROM_BUILD_PC
extern "C" const uintptr_t __CTOR_LIST__[];
extern "C" void __main() { runConstructorList(__CTOR_LIST__); }
#endif
