#pragma once

#include <string>
#include <vector>

// A listing's path: the image path's file name cut before its first '.',
// then the extension (".out" or ".res"). Folders keep their dots.
std::string ListingPathFor(const std::string& imagePath, const std::string& extension);

// The file dialogs' naming rule: a path naming neither ".bin" nor ".BIN"
// anywhere gets ".bin" appended.
std::string WithBinExtension(const std::string& path);

// Whole file into `contents`; false with a reason in `error` when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error);

// Whether two paths name the same file (or the same path when neither exists).
bool SameFile(const std::string& a, const std::string& b);

// Empty, or the error when writing `output` would replace `kept`.
std::string ReplacingError(const std::string& output, const std::string& kept);

struct OutputFile {
    std::string path;
    std::string contents;
};

// Writes every file to a temporary beside it and renames all of them into
// place only when every write succeeded, so a failure leaves no partial
// file and keeps what was there before. False with the reason in `error`.
bool ReplaceFiles(const std::vector<OutputFile>& files, std::string& error);
