// The front panel program: start, then the 10 ms loop until SIGPWR ends it.
#pragma once

// The program's run: its exit status.
int panel_main();
