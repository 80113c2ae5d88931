// Runs the image's static constructors from the constructor list the linker
// script lays out: a first word that is the entry count or all ones (then the
// entries end at the first zero word), entries called from the last to the first.
#pragma once
#include <stdint.h>

using StaticConstructor = void (*)();
void runConstructorList(const uintptr_t* list);
extern "C" void __main();
