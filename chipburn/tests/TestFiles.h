/*
 * Shared helpers for the tests: a self-removing folder, file access in binary mode, and a user
 * interface that records instead of showing. A test passes the recorder to the code under test and
 * then inspects what was collected.
 */
#pragma once

#include "chipburn/core/ChipburnUi.h"

#include <string>
#include <vector>

// A fresh folder for one test, removed with everything in it afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::vector<std::string> Names() const; // sorted

private:
    std::string path_;
};

std::string Fixture(const std::string& name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
// Bytes as "54 07 34 12" for readable failures.
std::string HexBytes(const std::string& bytes);

class RecordingUi : public ChipburnUi {
public:
    void ShowMessage(const ChipburnMessage& message) override { messages.push_back(message); }
    void ShowListing(const std::string& path) override { listings.push_back(path); }

    // Both lists grow in call order and are never cleared, so tests can rely on positions.
    std::vector<ChipburnMessage> messages;
    std::vector<std::string> listings;
};
