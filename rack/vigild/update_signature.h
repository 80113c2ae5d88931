// Signed software updates. The file carries an Ed25519 signature in an
// action-8 record right after "nodelist": L = 68, action 8, 64 signature
// bytes. The signature is over the SHA-512 digest of the file without
// those 72 bytes, made with the maker's private key; the unit checks it
// with the public key in UPDATE_KEY_FILE (PEM), which only a signed update
// can replace. The blocks are staged in an unnamed file on the new root
// and hashed as they arrive; only a good signature lets them reach the
// unpacker.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define UPDATE_KEY_FILE "/etc/update.pub"

enum {
    UPDATE_SIGNATURE_SIZE = 64,
    UPDATE_SIGNATURE_RECORD_LENGTH = 4 + UPDATE_SIGNATURE_SIZE,   // L
    UPDATE_SIGNATURE_RECORD_SIZE = 4 + UPDATE_SIGNATURE_RECORD_LENGTH,
};

// The public key's path; tests point it elsewhere.
extern const char* update_key_path;

// 1 when the public key loads as an Ed25519 key, else 0 (logged).
int update_key_installed();
// Opens the staging file (O_TMPFILE) on the root; 0 or -1.
int update_stage_open(const char* root);
// Stages one block; block 1 must hold the whole header. 0 or -1 (logged).
int update_stage_block(const uint8_t* data, size_t length, uint32_t block);
// Checks the signature and, when it is good, unpacks the staged file into
// the root 512 bytes at a time. 0 only when the unpacker read the whole
// file to its end marker; -1 otherwise (logged).
int update_stage_finish(const char* root, const char** initrd_name);
// Closes the staging file and forgets the hash.
void update_stage_reset();
