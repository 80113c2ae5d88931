// The loaded image's reading of its modules through the boot media: the boot
// media table's TFTP entry names the driver and the boot load table, which
// lists the modules to read with their sizes and SHA-256 digests.
//
// Boot load table (a test format): a 16-byte header, the number of bytes that
// follow in decimal, right-aligned in 15 characters, and "\n"; then one line
// "name size sha256\n" per module.
#pragma once

struct BootMediaCheckOptions {
    char* buffer;  // free memory for the driver's two halves; a module fits in one half
    unsigned bufferLength;
    unsigned waitMs;  // bound on the table's arrival
    void (*idle)();   // called on every turn of the wait (may be null)
};

// PASS (true) or FAIL; lines "BOOTMEDIA: ..." on the console.
bool bootMediaModulesCheck(const BootMediaCheckOptions& options);

// "HostServer" request 2 for each address: 1 where it is the board's own, 0
// elsewhere; PASS (true) when every answer is the expected one.
struct HostServerCase {
    const char* address;
    int own;
};
bool hostServerCheck(const HostServerCase* cases, int count);
