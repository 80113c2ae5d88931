/*
 * Holds an arriving update back until its signature has been checked, then hands it to the
 * unpacker. update_stage_open creates an unnamed file and a SHA-512 context, update_stage_block
 * writes each block to the file and hashes what lies outside the signature record, and
 * update_stage_finish verifies the digest and replays the file through update_unpack. They share
 * one static staging object, so the calls must come in that order, with the blocks in file order,
 * and one update is handled at a time. update_stage_reset releases the file and the context.
 */
#include "rack/vigild/update_signature.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "rack/lib/console_log.h"
#include "rack/vigild/update_file.h"
#include "rack/vigild/update_files.h"
#include "rack/vigild/update_unpack.h"

const char* update_key_path = UPDATE_KEY_FILE;

namespace {

// file -1 or a null digest means that no staging is open; the block and finish calls then return
// -1.
struct staging_state {
    int file = -1;
    EVP_MD_CTX* digest = nullptr;
    uint64_t received = 0;           // bytes staged so far
    uint64_t record_at = 0;          // offset of the signature record
    uint8_t record[UPDATE_SIGNATURE_RECORD_SIZE];
};

staging_state staging;

// Returns null when the file can't be opened, holds no PEM public key or holds a key of another
// type. The caller frees the key.
EVP_PKEY* load_key() {
    FILE* in = fopen(update_key_path, "r");
    if (!in)
        return nullptr;
    EVP_PKEY* key = PEM_read_PUBKEY(in, nullptr, nullptr, nullptr);
    fclose(in);
    if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

uint32_t word_at(const uint8_t* at) {
    // Each byte is widened before its shift, as a byte promoted to int could overflow at << 24.
    // The bytes 44 00 00 00 (hex) give 68.
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

// Where the signature record starts: right after "nodelist". 0 when the
// block holds no header.
uint64_t signature_offset(const uint8_t* data, size_t length) {
    // 0 can stand for "no header" because a real record starts behind the 12 bytes of marker and
    // date.
    if (length != UPDATE_FIRST_BLOCK || memcmp(data, UPDATE_START_MARKER, UPDATE_MARKER_SIZE) != 0)
        return 0;
    const void* end = memchr(data + 12, 0, length - 12);
    if (!end)
        return 0;
    // The NUL lies inside the block, so list is at most length and the subtraction below can't
    // wrap. A version "1.2" fills bytes 12 to 14, its NUL is byte 15 and list is 16.
    size_t list = (size_t)(static_cast<const uint8_t*>(end) - data) + 1;
    if (length - list < UPDATE_MARKER_SIZE || memcmp(data + list, UPDATE_LIST_MARKER, UPDATE_MARKER_SIZE) != 0)
        return 0;
    return list + UPDATE_MARKER_SIZE;
}

// Feeds the staged file to the unpacker in the blocks it arrived in.
int unpack_staged(const char* root, const char** initrd_name) {
    if (lseek(staging.file, 0, SEEK_SET) != 0)
        return -1;
    uint8_t block[UPDATE_FIRST_BLOCK];
    for (uint32_t number = 1;; number++) {
        size_t filled = 0;
        // read may return less than asked, so the block is filled up to 512 bytes before it is
        // passed on; only the last one may be shorter.
        while (filled < sizeof block) {
            ssize_t got = read(staging.file, block + filled, sizeof block - filled);
            if (got < 0) {
                log_console("Update: can't read the staged file (%s)", strerror(errno));
                return -1;
            }
            if (got == 0)
                break;
            filled += (size_t)got;
        }
        // A file of exactly 1024 bytes ends here, on an empty third block. An empty file still
        // goes to the unpacker as block 1, which refuses it.
        if (filled == 0 && number > 1)
            break;
        if (update_unpack(block, filled, number, root, initrd_name) != 0)
            return -1;
        if (filled < sizeof block)
            break;
    }
    // update_unpack also returns 0 while it waits for more bytes, so a file cut short is noticed
    // only by this check.
    if (!update_unpack_finished()) {
        log_console("Update: no endheader found");
        return -1;
    }
    return 0;
}

}  // namespace

int update_key_installed() {
    EVP_PKEY* key = load_key();
    if (!key) {
        log_console("Update: no update key in %s, updates are refused", update_key_path);
        return 0;
    }
    EVP_PKEY_free(key);
    return 1;
}

int update_stage_open(const char* root) {
    update_stage_reset();
    // O_TMPFILE gives the file no name in the root, and its space is freed when the descriptor is
    // closed.
    staging.file = open(root, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (staging.file < 0) {
        log_console("Update: can't stage the update file on %s (%s)", root, strerror(errno));
        return -1;
    }
    staging.digest = EVP_MD_CTX_new();
    if (!staging.digest || EVP_DigestInit_ex(staging.digest, EVP_sha512(), nullptr) != 1) {
        log_console("Update: can't start the digest");
        update_stage_reset();
        return -1;
    }
    return 0;
}

int update_stage_block(const uint8_t* data, size_t length, uint32_t block) {
    if (staging.file < 0 || !staging.digest)
        return -1;
    if (block == 1) {
        // A first block that is not whole fails without a message.
        if (length != UPDATE_FIRST_BLOCK)
            return -1;
        // The offset found in block 1 stays in force for the later blocks, since the record may
        // run on into the next one.
        staging.record_at = signature_offset(data, length);
        if (staging.record_at == 0) {
            log_console("Update: No header found");
            return -1;
        }
    }
    if (write_whole(staging.file, data, length) != 0) {
        log_console("Update: can't stage the update file (%s)", strerror(errno));
        return -1;
    }
    // Hash everything but the signature record, which is kept aside.
    uint64_t start = staging.received, end = start + length;
    uint64_t record_end = staging.record_at + UPDATE_SIGNATURE_RECORD_SIZE;
    // The part of the record inside this block. With the record at 480, block 1 (0 to 512)
    // supplies record bytes 0 to 31 and hashes its first 480 bytes; block 2 supplies the other 40
    // and hashes from its byte 40 on.
    uint64_t inside_from = start > staging.record_at ? start : staging.record_at;
    uint64_t inside_to = end < record_end ? end : record_end;
    if (inside_from < inside_to) {
        memcpy(staging.record + (inside_from - staging.record_at), data + (inside_from - start),
               (size_t)(inside_to - inside_from));
        if (EVP_DigestUpdate(staging.digest, data, (size_t)(inside_from - start)) != 1 ||
            EVP_DigestUpdate(staging.digest, data + (inside_to - start), (size_t)(end - inside_to)) != 1)
            return -1;
    } else if (EVP_DigestUpdate(staging.digest, data, length) != 1) {
        return -1;
    }
    staging.received = end;
    return 0;
}

int update_stage_finish(const char* root, const char** initrd_name) {
    if (staging.file < 0 || !staging.digest)
        return -1;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digest_length = 0;
    // Without this check a short file would leave part of the record buffer unfilled, or filled by
    // an earlier update.
    bool whole_record = staging.received >= staging.record_at + UPDATE_SIGNATURE_RECORD_SIZE;
    if (!whole_record || word_at(staging.record) != UPDATE_SIGNATURE_RECORD_LENGTH ||
        word_at(staging.record + 4) != UPDATE_NOTE) {
        log_console("Update: no signature found");
        return -1;
    }
    // Finalizing ends the context, so a second finish needs a new update_stage_open and the blocks
    // again.
    if (EVP_DigestFinal_ex(staging.digest, digest, &digest_length) != 1)
        return -1;
    EVP_PKEY* key = load_key();
    if (!key) {
        log_console("Update: no update key in %s, updates are refused", update_key_path);
        return -1;
    }
    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest type, hence the null, and works only through the one-shot
    // EVP_DigestVerify. The message it verifies is the 64-byte SHA-512 digest.
    int good = verify && EVP_DigestVerifyInit(verify, nullptr, nullptr, nullptr, key) == 1 &&
               EVP_DigestVerify(verify, staging.record + 8, UPDATE_SIGNATURE_SIZE, digest, digest_length) == 1;
    EVP_MD_CTX_free(verify);
    EVP_PKEY_free(key);
    if (!good) {
        log_console("Update: bad signature, update refused");
        return -1;
    }
    return unpack_staged(root, initrd_name);
}

void update_stage_reset() {
    if (staging.file >= 0)
        close(staging.file);
    staging.file = -1;
    // Freeing a null context does nothing, so a reset is allowed before the first open or twice in
    // a row.
    EVP_MD_CTX_free(staging.digest);
    staging.digest = nullptr;
    staging.received = 0;
    staging.record_at = 0;
}
