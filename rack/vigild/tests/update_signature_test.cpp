// Signed updates: only a file signed by the installed key reaches the
// unpacker; any other file creates and runs nothing.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <stdio.h>

#include <string>

#include "rack/lib/tests/console_capture.h"
#include "rack/vigild/tests/temp_root.h"
#include "rack/vigild/tests/update_builder.h"
#include "rack/vigild/update_signature.h"
#include "rack/vigild/update_unpack.h"

namespace {

// Runs signed, unsigned and damaged update files through staging and the signature check, then
// looks at what reached a temporary root. Each test signs with a fresh Ed25519 key whose public
// half is written as PEM to the path in update_key_path. The install helper opens the stage, feeds
// the 512-byte blocks in order and finishes, and the result of that last step tells whether the
// file was unpacked. Staging and unpacking keep state outside the fixture, so TearDown resets
// both.
typedef UpdateBuilder::bytes bytes;

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        key = UpdateBuilder::new_key();
        other_key = UpdateBuilder::new_key();
        key_path = keys.path() + "/update.pub";
        FILE* out = fopen(key_path.c_str(), "w");
        PEM_write_PUBKEY(out, key);
        fclose(out);
        // update_key_path keeps only the pointer, so key_path is a member that outlives the test
        // body, and TearDown restores the default path before the string is destroyed.
        update_key_path = key_path.c_str();
        update_unpack(nullptr, 0, 0, nullptr, nullptr);
    }
    void TearDown() override {
        update_stage_reset();
        update_unpack(nullptr, 0, 0, nullptr, nullptr);
        update_key_path = UPDATE_KEY_FILE;
        EVP_PKEY_free(key);
        EVP_PKEY_free(other_key);
    }
    // Stages the file's blocks and finishes: 0 when it was unpacked.
    int install(const bytes& file) {
        // The -2 keeps a stage that could not be opened apart from a refused file, which gives -1.
        if (update_stage_open(root.path().c_str()) != 0)
            return -2;
        uint32_t number = 1;
        for (const bytes& block : UpdateBuilder::blocks(file))
            if (update_stage_block(block.data(), block.size(), number++) != 0)
                return -1;
        return update_stage_finish(root.path().c_str(), &initrd);
    }
    // A file of several blocks whose signature record straddles block 1's end.
    bytes unsigned_file() {
        // The header takes 12 + 471 + 8 = 491 bytes, so the 72-byte signature record runs from 491
        // to 563, across the edge at 512.
        return UpdateBuilder(std::string(470, 'v'))
            .directory("/etc", 0755)
            .file("/etc/data", std::string(1200, 'd'), 0644)
            .initrd("ram.gz")
            .finish();
    }

    EVP_PKEY* key = nullptr;
    EVP_PKEY* other_key = nullptr;
    // The key file has its own directory, so a listing of root shows only what the update made.
    TempRoot keys;
    TempRoot root;
    std::string key_path;
    const char* initrd = nullptr;
    ConsoleCapture console;
};

TEST_F(SignatureTest, AGoodSignatureUnpacksTheFile) {
    EXPECT_EQ(update_key_installed(), 1);
    ASSERT_EQ(install(UpdateBuilder::sign(unsigned_file(), key)), 0) << console.text();
    EXPECT_EQ(root.read("/etc/data"), std::string(1200, 'd'));
    EXPECT_STREQ(initrd, "ram.gz");
    // The staging file had no name: only the tree and the two files remain.
    EXPECT_EQ(system(("test $(ls -A " + root.path() + " | wc -l) -eq 3").c_str()), 0);
}

TEST_F(SignatureTest, AFileOfWholeBlocksEndsWithAnEmptyBlock) {
    bytes file = UpdateBuilder::sign(unsigned_file(), key);
    // The signed file has 1845 bytes, 309 of them in its last block, so 203 more content bytes
    // make 2048. The content has to grow before signing, as the signature covers it.
    size_t grow = (512 - file.size() % 512) % 512;
    bytes unsigned_padded = UpdateBuilder(std::string(470, 'v'))
                                .directory("/etc", 0755)
                                .file("/etc/data", std::string(1200 + grow, 'd'), 0644)
                                .initrd("ram.gz")
                                .finish();
    bytes padded = UpdateBuilder::sign(unsigned_padded, key);
    ASSERT_EQ(padded.size() % 512, 0u);
    EXPECT_EQ(install(padded), 0) << console.text();
}

TEST_F(SignatureTest, AnythingButTheMakersFileIsRefusedAndNothingIsCreated) {
    bytes good = UpdateBuilder::sign(unsigned_file(), key);
    bytes changed = good;
    // Byte 700 lies behind the signature record, inside the content of /etc/data, so the record is
    // still found but the digest differs.
    changed[700] ^= 1;
    bytes truncated(good.begin(), good.end() - 20);
    bytes bad_record = good;
    // Skipping the 4-byte record length lands on the low byte of the action, which becomes 9 while
    // the length and signature stay as they were.
    bad_record[UpdateBuilder::header_length(good) + 4] = 9;
    const struct {
        const char* name;
        bytes file;
        const char* message;
    } cases[] = {
        {"unsigned", unsigned_file(), "Update: no signature found"},
        {"another key", UpdateBuilder::sign(unsigned_file(), other_key), "Update: bad signature, update refused"},
        {"one byte changed", changed, "Update: bad signature, update refused"},
        {"truncated", truncated, "Update: bad signature, update refused"},
        {"not a signature record", bad_record, "Update: no signature found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(install(c.file), -1);
        EXPECT_NE(console.text().find(c.message), std::string::npos) << console.text();
        EXPECT_FALSE(root.exists("/etc"));
        EXPECT_FALSE(root.exists("/.version"));
    }
}

TEST_F(SignatureTest, AFileShorterThanItsFirstBlockFailsWithoutAMessage) {
    // Without the filler record the whole file is 40 bytes: 28 of header and 12 of end.
    bytes file = UpdateBuilder().finish(false);
    EXPECT_EQ(install(file), -1);
    EXPECT_EQ(console.text(), "");
}

TEST_F(SignatureTest, WithoutAKeyNothingIsAccepted) {
    unlink(key_path.c_str());
    EXPECT_EQ(update_key_installed(), 0);
    EXPECT_NE(console.text().find("no update key in " + key_path + ", updates are refused"), std::string::npos);
    // The expected value is -1, not -2: the stage still opens without a key, and the refusal comes
    // later.
    EXPECT_EQ(install(UpdateBuilder::sign(unsigned_file(), key)), -1);
    EXPECT_FALSE(root.exists("/etc"));
    // A key of another kind is no key either.
    keys.write("/update.pub", "-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n");
    EXPECT_EQ(update_key_installed(), 0);
}

}  // namespace
