// The console program: terminal set-up, attach, version text, login and the
// input loop on descriptor 0.
#pragma once

// The path of the version text, read once at start.
#define CONSOLE_VERSION_FILE "/.version-ztk"

// Returns the exit status.
int console_main();
