// The streaming unpacker of a software-update file: fed block by block, it
// creates the tree under the root, runs the commands inside it and writes
// "/.version" and "/.date".
#pragma once
#include <stddef.h>
#include <stdint.h>

// Consumes one block (block 1 starts a file and must hold 512 bytes).
// With null data and block 0: reset, closing a file left open. 0, or -1 on failure
// (logged). *initrd_name is set when an initial RAM disk record is read.
int update_unpack(const uint8_t* data, size_t length, uint32_t block, const char* root, const char** initrd_name);
// 1 once the end marker has been read as the file's last bytes.
int update_unpack_finished();
