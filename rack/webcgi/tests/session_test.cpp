// Login check, session files, the sweep and page names, in a temporary directory.
#include "rack/webcgi/request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

namespace {

class WebFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/webcgi-filesXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        config_ = dir_ + "/config";
        default_ = dir_ + "/config.default";
        web_paths = {config_.c_str(), default_.c_str(), dir_.c_str(), dir_.c_str()};
        session_id[0] = 0;
        unsetenv("HTTP_REFERER");
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    void write_gzip(const std::string& path, const std::string& text)
    {
        gzFile file = gzopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
        gzclose(file);
    }
    void age(const std::string& path, time_t seconds)
    {
        timespec times[2] = {{time(nullptr) - seconds, 0}, {0, UTIME_OMIT}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    time_t access_time(const std::string& path)
    {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? status.st_atime : -1;
    }
    std::string dir_, config_, default_;
};

const char config_text[] =
    "\n[GENERAL]\n"
    "USER=ann secret write\n"
    "USER=bob pw nowrite\n"
    "USER=cy pw WRITE\n"
    "USER=dee pw Write AB12\n"
    "USER=nopw\n"
    "USER=eve\tpass read\n"
    "NAME=unit\n"
    "[SNMP]\n"
    "READ-COMMUNITY=pubread\n"
    "WRITE-COMMUNITY=privwrite\n"
    "TRAP-COMMUNITY=traps\n";

TEST_F(WebFiles, LoginCheck)
{
    write_gzip(config_, config_text);
    struct login_case {
        const char* user;
        const char* password;
        int result;
        const char* write;
    };
    const login_case cases[] = {
        {"ann", "secret", 1, "privwrite"},
        {"ann", "secre", 0, ""},     // a prefix of the password
        {"ann", "secretx", 0, ""},   // continues beyond it
        {"ann", "secret write", 0, ""},
        {"ann", "", 0, ""},
        {"nopw", "", 0, ""},         // no password configured: still no login
        {"bob", "pw", 1, ""},        // "nowrite" is no write right
        {"cy", "pw", 1, "privwrite"},
        {"dee", "pw", 1, "privwrite"},
        {"eve", "pass", 1, ""},
        {"Ann", "secret", 0, ""},
        {"", "secret", 0, ""},
        {"zed", "pw", 0, ""},
    };
    for (const auto& c : cases) {
        char read[WEB_COMMUNITY_LEN + 1] = "junk", write[WEB_COMMUNITY_LEN + 1] = "junk";
        EXPECT_EQ(read_char_config(c.user, c.password, read, write), c.result) << c.user << "/" << c.password;
        EXPECT_STREQ(read, "pubread") << c.user;
        EXPECT_STREQ(write, c.write) << c.user << "/" << c.password;
    }
}

TEST_F(WebFiles, LoginStaysInBuffers)
{
    std::string long_line = "USER=ann " + std::string(200, 'p') + " write\n";
    write_gzip(default_, long_line + "READ-COMMUNITY=" + std::string(100, 'r') + "\nWRITE-COMMUNITY=" +
                             std::string(40, 'w') + "\nUSER=bob pw write\n");
    char read[WEB_COMMUNITY_LEN + 1], write[WEB_COMMUNITY_LEN + 1];
    EXPECT_EQ(read_char_config("ann", std::string(200, 'p').c_str(), read, write), 0);
    EXPECT_EQ(read_char_config("bob", "pw", read, write), 1); // from the fallback file
    EXPECT_EQ(std::string(read), std::string(32, 'r'));
    EXPECT_EQ(std::string(write), std::string(32, 'w'));
    unlink(default_.c_str());
    EXPECT_EXIT(read_char_config("bob", "pw", read, write), ::testing::ExitedWithCode(1), "");
}

TEST_F(WebFiles, SessionLifecycle)
{
    char id[SESSION_ID_LEN + 1];
    new_session_file("pubread", "privwrite", id);
    std::string path = dir_ + "/session" + id;
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    char read[WEB_COMMUNITY_LEN + 1], write[WEB_COMMUNITY_LEN + 1];
    ASSERT_EQ(read_char(id, read, write), 1);
    EXPECT_STREQ(read, "pubread");
    EXPECT_STREQ(write, "privwrite");

    // A valid check renews the access time, whatever the mount's atime policy.
    age(path, 1000);
    ASSERT_EQ(read_char(id, read, write), 1);
    EXPECT_GE(access_time(path), time(nullptr) - 5);

    for (const char* bad : {"", "Ab12c", "Ab12cd7", "../x12", "ab/12c", "ab 12c"})
        EXPECT_EQ(read_char(bad, read, write), 0) << bad;

    age(path, 1801);
    EXPECT_EQ(read_char(id, read, write), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1); // removed

    new_session_file("r", "", id);
    EXPECT_EQ(remove_session_file(id), 1);
    EXPECT_EQ(remove_session_file(id), 0);
    EXPECT_EQ(remove_session_file("../../x"), 0);

    // A link in the session directory is never followed.
    std::string target = dir_ + "/target";
    FILE* f = fopen(target.c_str(), "w");
    fputs("a\0b", f);
    fclose(f);
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/sessionLnk123").c_str()), 0);
    EXPECT_EQ(read_char("Lnk123", read, write), 0);
}

TEST_F(WebFiles, Sweep)
{
    auto make = [&](const char* name, time_t idle) {
        std::string path = dir_ + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        fclose(f);
        age(path, idle);
        return path;
    };
    std::string old_session = make("sessionAAAAAA", 2101);
    std::string young_session = make("sessionBBBBBB", 2000);
    std::string other = make("sessionCCCCCCC", 5000);
    std::string unrelated = make("notasession", 5000);
    ASSERT_EQ(mkdir((dir_ + "/sessionDDDDDD").c_str(), 0700), 0);
    EXPECT_EQ(sweep_tmp_files(), 0);
    EXPECT_EQ(access(old_session.c_str(), F_OK), -1);
    EXPECT_EQ(access(young_session.c_str(), F_OK), 0);
    EXPECT_EQ(access(other.c_str(), F_OK), 0);
    EXPECT_EQ(access(unrelated.c_str(), F_OK), 0);
    EXPECT_EQ(access((dir_ + "/sessionDDDDDD").c_str(), F_OK), 0);
    web_paths.session_dir = "/nonexistent-dir";
    EXPECT_EQ(sweep_tmp_files(), -1);
}

TEST_F(WebFiles, SessionIds)
{
    const std::pair<const char*, const char*> referers[] = {
        {"http://unit/cgi-bin/webcgi?session=Ab12cd&file=x.html", "Ab12cd"},
        {"http://unit/cgi-bin/webcgi?file=x.html&session=Zz9900", "Zz9900"},
        {"http://unit/cgi-bin/webcgi?session=Ab12c", ""},
        {"http://unit/cgi-bin/webcgi?session=Ab12cde", ""},
        {"http://unit/cgi-bin/webcgi?session=../../", ""},
        {"http://unit/cgi-bin/webcgi?file=x.html", ""},
    };
    for (const auto& [referer, id] : referers) {
        session_id[0] = 0;
        setenv("HTTP_REFERER", referer, 1);
        session_from_referer();
        EXPECT_STREQ(session_id, id) << referer;
    }
}

TEST_F(WebFiles, PageNames)
{
    FILE* f = fopen((dir_ + "/index.html").c_str(), "w");
    fclose(f);
    ASSERT_EQ(symlink("/etc/passwd", (dir_ + "/link.html").c_str()), 0);
    int fd = open_page("index.html");
    EXPECT_GE(fd, 0);
    close(fd);
    for (const char* name : {"/var/conf/config", "/etc/passwd", "../x", "..", ".hidden", "a/b", "", "link.html",
                             "sessionAb12cd", "x y.html", "missing.html"})
        EXPECT_EQ(open_page(name), -1) << name;
}

} // namespace
