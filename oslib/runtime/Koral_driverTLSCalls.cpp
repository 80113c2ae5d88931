#include "oslib/runtime/Koral_driverTLSCalls.h"

namespace {
void** slots;        // slots[k - 1] holds the value of key k
unsigned keyCount;   // keys handed out so far

bool handedOut(int key) { return key > 0 && static_cast<unsigned>(key) <= keyCount; }

// Replaces the slot vector by one with room for one more key.
bool addSlot() {
    void** grown = new void*[keyCount + 1];
    if (!grown)
        return false;
    for (unsigned i = 0; i < keyCount; ++i)
        grown[i] = slots[i];
    grown[keyCount] = nullptr;
    delete[] slots;
    slots = grown;
    ++keyCount;
    return true;
}
}  // namespace

extern "C" {

void* _get_tls(int* key) {
    if (!handedOut(*key))
        return nullptr;
    return slots[*key - 1];
}

int _set_tls(void* value, void (*)(void*), int* key) {
    if (*key == 0) {
        if (!addSlot())
            return -1;
        *key = static_cast<int>(keyCount);
    } else if (!handedOut(*key)) {
        return -1;
    }
    slots[*key - 1] = value;
    return 0;
}
}
