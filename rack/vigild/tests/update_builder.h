// Builds software-update files for tests: header, records, end; and signs
// them with an Ed25519 key (the layout of update_signature.h).
#pragma once
#include <openssl/evp.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "rack/vigild/update_file.h"
#include "rack/vigild/update_signature.h"

class UpdateBuilder {
public:
    typedef std::vector<uint8_t> bytes;

    explicit UpdateBuilder(const std::string& version = "ZTK 2.1", uint32_t date = 0x5F5E1000u) {
        append(UPDATE_START_MARKER, 8);
        word(data_, date);
        append(version.c_str(), version.size() + 1);
        append(UPDATE_LIST_MARKER, 8);
    }

    static void word(bytes& out, uint32_t value) {
        for (int i = 0; i < 4; i++)
            out.push_back((uint8_t)(value >> (8 * i)));
    }

    // One record: action, fixed words, then the raw rest.
    UpdateBuilder& record(uint32_t action, const std::vector<uint32_t>& words, const bytes& rest) {
        bytes body;
        word(body, action);
        for (uint32_t w : words)
            word(body, w);
        body.insert(body.end(), rest.begin(), rest.end());
        word(data_, (uint32_t)body.size());
        data_.insert(data_.end(), body.begin(), body.end());
        return *this;
    }
    static bytes text(const std::string& s) {
        bytes out(s.begin(), s.end());
        out.push_back(0);
        return out;
    }
    UpdateBuilder& directory(const std::string& path, uint32_t mode, uint32_t user = 0, uint32_t group = 0) {
        return record(UPDATE_DIRECTORY, {user, group, mode}, text(path));
    }
    UpdateBuilder& device(const std::string& path, char type, uint32_t major, uint32_t minor, uint32_t mode,
                          uint32_t user = 0, uint32_t group = 0) {
        bytes rest{(uint8_t)type};
        bytes name = text(path);
        rest.insert(rest.end(), name.begin(), name.end());
        return record(UPDATE_DEVICE, {user, group, mode, minor, major}, rest);
    }
    UpdateBuilder& file(const std::string& path, const std::string& content, uint32_t mode, uint32_t user = 0,
                        uint32_t group = 0) {
        bytes rest = text(path);
        rest.insert(rest.end(), content.begin(), content.end());
        return record(UPDATE_FILE, {user, group, mode}, rest);
    }
    UpdateBuilder& command(const std::string& line) { return record(UPDATE_COMMAND, {}, text(line)); }
    UpdateBuilder& initrd(const std::string& name) { return record(UPDATE_INITRD, {}, text(name)); }
    UpdateBuilder& note(const bytes& content) { return record(UPDATE_NOTE, {}, content); }
    UpdateBuilder& raw(const bytes& content) {
        data_.insert(data_.end(), content.begin(), content.end());
        return *this;
    }

    // The file with its end (length 0 and the end marker). Block 1 must be
    // whole: a shorter file gets an action-9 record that fills it.
    bytes finish(bool fill_first_block = true) const {
        bytes out = data_;
        size_t end = out.size() + 12;
        if (fill_first_block && end < 512) {
            size_t gap = 512 - end;
            size_t content = gap >= 8 ? gap - 8 : gap + 504;
            word(out, (uint32_t)(4 + content));
            word(out, UPDATE_NOTE_OTHER);
            out.insert(out.end(), content, 0);
        }
        word(out, 0);
        out.insert(out.end(), UPDATE_END_MARKER, UPDATE_END_MARKER + 8);
        return out;
    }

    // The header's length: where the signature record goes.
    static size_t header_length(const bytes& file) {
        size_t end = 12;
        while (file[end] != 0)
            end++;
        return end + 1 + 8;
    }

    // The file signed with `key`: the signature record right after the
    // header, over the SHA-512 of the file without it.
    static bytes sign(const bytes& file, EVP_PKEY* key) {
        uint8_t digest[64];
        unsigned digest_length = 0;
        EVP_Digest(file.data(), file.size(), digest, &digest_length, EVP_sha512(), nullptr);
        uint8_t signature[64];
        size_t signature_length = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, signature, &signature_length, digest, digest_length);
        EVP_MD_CTX_free(context);
        bytes record;
        word(record, UPDATE_SIGNATURE_RECORD_LENGTH);
        word(record, UPDATE_NOTE);
        record.insert(record.end(), signature, signature + 64);
        bytes out(file.begin(), file.begin() + header_length(file));
        out.insert(out.end(), record.begin(), record.end());
        out.insert(out.end(), file.begin() + header_length(file), file.end());
        return out;
    }

    static EVP_PKEY* new_key() {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
        return key;
    }

    // The file as the TFTP blocks carry it (a last empty block when its
    // length is a multiple of 512).
    static std::vector<bytes> blocks(const bytes& file) {
        std::vector<bytes> out;
        for (size_t at = 0;; at += 512) {
            size_t length = file.size() - at < 512 ? file.size() - at : 512;
            out.emplace_back(file.begin() + at, file.begin() + at + length);
            if (length < 512)
                return out;
        }
    }

private:
    void append(const char* s, size_t n) { data_.insert(data_.end(), s, s + n); }
    bytes data_;
};
