// minboot attaches Ethernet interrupts as one C trap entry per line. PCI
// lines are shared, so the entry of a line serves every port attached to it,
// whatever its driver.
#pragma once

class EthDevice;

constexpr unsigned ethTrapLines = 16;

// Starts (serve) or stops serving the port on the line; the line's entry is installed once.
void ethServeLine(unsigned line, EthDevice* dev, bool serve);
// Tests only: no port served on any line.
void ethTrapLinesReset();
