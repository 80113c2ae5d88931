// The loaded image's reading of its modules through the boot media: the boot
// media table's TFTP entry names the driver and the boot load table, which
// lists the modules with their sizes and SHA-256 digests.
//
// Boot load table (the file the table entry names, "bootLT"; written by
// tests/e2e/harness/boot_load_table.py): a header of the magic "BLT1" and the
// number of modules (two little-endian words), then per module a 60-byte
// name, its size and its SHA-256. Each module is read as its first 16 bytes
// and then the rest, as the loaded system reads a module's header before its
// body.
#pragma once

struct BootMediaCheckOptions {
    char* buffer;  // free memory for the driver's two halves; a module fits in one half
    unsigned bufferLength;
    unsigned waitMs;  // bound on the table's arrival
    void (*idle)();   // called on every turn of the wait (may be null)
};

// PASS (true) or FAIL; lines "TESTIMAGE: ..." on the console. Without
// "TftpServer" (no BOOTP option 150 or 152, as on QEMU's user network) the
// server BOOTP named for eth0 is stored there and the connect tried again.
bool bootMediaModulesCheck(const BootMediaCheckOptions& options);

// "HostServer" request 2 answers 1 for 127.0.0.1 and the board's BOOTP
// address on eth0, 0 for another address of that network; a line
// "TESTIMAGE: HostServer ..." each.
bool ownAddressesCheck();
