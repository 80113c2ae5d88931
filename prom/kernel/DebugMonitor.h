// The debug monitor that Ctrl-C opens on the console: memory display and
// edit, resume, and quit with a board reset.
#pragma once

// level: 0 user, 1 interrupt, 2 NMI (selects the prompt).
// Returns 0 to quit (reset), 1 to resume, 2 to resume after flushing output.
int mutilMenu(int level);

namespace DebugMonitor {
constexpr int lineLength = 127;
constexpr int testAreaSize = 64;
extern unsigned char testArea[testAreaSize];
}
