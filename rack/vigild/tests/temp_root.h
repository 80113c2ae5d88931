// A temporary directory that stands for the new root of an update.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// Paths given to the methods are appended to the root as they are, so they must begin with a
// slash. The object owns the directory and deletes it with all its contents.
class TempRoot {
public:
    TempRoot() {
        char pattern[] = "/tmp/update-root-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array.
        path_ = mkdtemp(pattern);
    }
    ~TempRoot() {
        std::string command = "rm -rf '" + path_ + "'";
        if (system(command.c_str()) != 0) {
        }
    }
    // A copy would delete the same directory when it is destroyed.
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return path_; }
    // A file that cannot be opened reads as an empty string; exists() tells the two apart.
    std::string read(const std::string& inside) const {
        std::ifstream in(path_ + inside, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int stat(const std::string& inside, struct stat* status) const {
        // lstat describes a symbolic link itself, whereas exists() follows it and reports a
        // dangling link as absent.
        return lstat((path_ + inside).c_str(), status);
    }
    bool exists(const std::string& inside) const { return access((path_ + inside).c_str(), F_OK) == 0; }
    void write(const std::string& inside, const std::string& content, mode_t mode = 0644) const {
        std::ofstream out(path_ + inside, std::ios::binary);
        out << content;
        out.close();
        // Sets the exact mode, whatever the umask made of it at creation.
        chmod((path_ + inside).c_str(), mode);
    }
    // Copies a host program into the root (a static one runs there alone).
    void copy_in(const std::string& host, const std::string& inside, mode_t mode = 0755) const {
        std::ifstream in(host, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        write(inside, content.str(), mode);
    }

private:
    std::string path_;
};
