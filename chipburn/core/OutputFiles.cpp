/*
 * Names, reads and replaces the converters' files. Failures come back as text in `error` or as a
 * returned string, and showing them is left to the caller. ReplaceFiles works in two stages:
 * WriteTemporary puts each content into a new file beside its target, and the renames begin only
 * when all of these are complete.
 */
#include "chipburn/core/OutputFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

std::string ListingPathFor(const std::string& imagePath, const std::string& extension)
{
    std::size_t nameStart = imagePath.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    // Searched from the name on, so dots in directories do not count, and the first dot cuts:
    // "/a.b/c.d.bin" with ".out" gives "/a.b/c.out". Without a dot the whole path is kept.
    std::size_t dot = imagePath.find('.', nameStart);
    return imagePath.substr(0, dot) + extension;
}

std::string WithBinExtension(const std::string& path)
{
    if (path.find(".bin") != std::string::npos || path.find(".BIN") != std::string::npos)
        return path;
    return path + ".bin";
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "Can't open " + path + " for reading: " + std::strerror(errno);
        return false;
    }
    contents.clear();
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, got);
    // fread returns 0 at the end of the file and on an error alike; only the stream can tell them
    // apart, and it must be asked before it is closed.
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        error = "Can't read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec, ecA, ecB;
    // Compares the files themselves, so links to one file are recognised, but this needs existing
    // files.
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    // An output may not exist yet, so the resolved paths are compared as well. If either cannot be
    // resolved, the files count as different.
    auto canonicalA = std::filesystem::weakly_canonical(a, ecA);
    auto canonicalB = std::filesystem::weakly_canonical(b, ecB);
    return !ecA && !ecB && canonicalA == canonicalB;
}

// An empty result means that `output` may be written without losing `kept`.
std::string ReplacingError(const std::string& output, const std::string& kept)
{
    if (!SameFile(output, kept))
        return std::string();
    return "Writing " + output + " would replace " + kept + ": choose another name";
}

namespace {

bool WriteTemporary(const OutputFile& file, std::string& temporary, std::string& error)
{
    // In the target's own directory, so that the later rename stays on one file system.
    std::string pattern = file.path + ".tmpXXXXXX";
    // mkstemp writes the chosen name into its argument, which must be writable and end in a zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "Can't write " + file.path + ": " + std::strerror(errno);
        return false;
    }
    // Set before anything is written, so that the caller can remove the file after a failure too.
    temporary = name.data();
    // mkstemp makes the file private to its owner; this gives it the rights of an ordinary new
    // file, 0644 under a umask of 022. The umask can be read only by setting it, so it is put back
    // at once.
    fchmod(fd, 0666 & ~[] { mode_t m = umask(0); umask(m); return m; }());
    const char* data = file.contents.data();
    std::size_t left = file.contents.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = "Can't write " + file.path + ": " + std::strerror(written < 0 ? errno : ENOSPC);
            close(fd);
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Some file systems report a failed write only on closing.
    if (close(fd) != 0) {
        error = "Can't write " + file.path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool ReplaceFiles(const std::vector<OutputFile>& files, std::string& error)
{
    std::vector<std::string> temporaries;
    bool ok = true;
    for (const auto& file : files) {
        std::string temporary;
        ok = WriteTemporary(file, temporary, error);
        // Kept even when the write failed, for the removal at the end. After a full success the
        // entries match `files` by index, which the renames rely on.
        if (!temporary.empty())
            temporaries.push_back(temporary);
        if (!ok)
            break;
    }
    // Skipped when a temporary failed, so a full disk during writing leaves the targets as they
    // were.
    for (std::size_t i = 0; ok && i < files.size(); ++i) {
        if (std::rename(temporaries[i].c_str(), files[i].path.c_str()) != 0) {
            error = "Can't write " + files[i].path + ": " + std::strerror(errno);
            ok = false;
        }
    }
    for (const auto& temporary : temporaries)
        std::remove(temporary.c_str()); // only those not renamed still exist
    return ok;
}
