// Small value records of the BOOTP client.
#pragma once
#include <stdint.h>

template <typename T>
struct BpOptVal {
    int hasValue = 0;
    T value{};
    void set(T v) {
        value = v;
        hasValue = 1;
    }
};

template <typename A, typename B>
struct BpPair {
    A firstValue;
    B secondValue;
};

// A hardware address: the bytes and their count (6 for Ethernet).
using BpHardwareAddress = BpPair<const uint8_t*, int>;

constexpr int bpMaxPorts = 8;
