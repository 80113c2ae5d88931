// The boot client's end after a failure: the execution support's systemReload(1),
// or the kernel's reload request where no execution support is bound.
#pragma once

[[noreturn]] void bootBoardReset(const char* reason);
