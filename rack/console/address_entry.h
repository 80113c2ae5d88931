// IPv4 addresses as the console's prompts take and its screens show them.
#pragma once
#include <stdint.h>
#include <string.h>

// Strips the leading zeros of each dotted group in `text` (in place) and
// converts it; false for an empty, overlong or invalid text.
bool parse_address_entry(char* text, uint8_t address[4]);

// The plain dotted quad ("10.0.0.1") in `text` (at least 16 bytes).
const char* dotted_quad(const uint8_t address[4], char* text);

// Removes entry `number` (1-based) of a counted list, moving the following
// entries up and clearing the freed last one; false when out of range.
template <typename Entry>
bool remove_list_entry(Entry* list, int32_t& count, int number) {
    if (number < 1 || number > count)
        return false;
    memmove(&list[number - 1], &list[number], sizeof(Entry) * (size_t)(count - number));
    count--;
    memset(&list[count], 0, sizeof(Entry));
    return true;
}
