// "BootMediaTable": tells the loaded system which boot media exist and how to
// address each.
#pragma once
#include "prom/boot/PendlBootDriver.h"

struct PromInterface;

namespace PendlBootMediaTableDriver {
extern const PendlBootMediaTableEntry_s table[noOfBootMediaTableEntries];

// Command 1 copies entry argument->tableEntry.index; command 2 stores the
// number of entries. Answers 0, or -1 for an index outside the table.
int control(int handle, unsigned command, void* argument);

// Publishes the driver, with only `control` set.
void myBootMediaTablePublish(PromInterface*);
}  // namespace PendlBootMediaTableDriver
