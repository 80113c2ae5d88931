// Login check, session files, the sweep and page names, in a temporary directory.
#include "rack/webcgi/request.h"

#include <errno.h>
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

// Runs the webcgi login, session and page functions against real files in a fresh temporary
// directory. SetUp points the global web_paths into it, and TearDown deletes it with whatever a
// test left there. The login tests write a gzipped configuration and check the result and both
// communities. The session tests create files, set their access times back with age() and look at
// which ones survive. web_paths, session_id and the environment are shared by the whole process,
// so SetUp resets them before each test.
class WebFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/webcgi-filesXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        config_ = dir_ + "/config";
        default_ = dir_ + "/config.default";
        // The last two paths are the same directory, so pages and session files lie side by side
        // in these tests.
        web_paths = {config_.c_str(), default_.c_str(), dir_.c_str(), dir_.c_str()};
        session_id[0] = 0;
        // SessionIds leaves its last referer in the environment, where tests running later in the
        // same process would find it.
        unsetenv("HTTP_REFERER");
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    // A failed ASSERT here returns from this helper alone: the test is marked as failed, but its
    // body goes on.
    void write_gzip(const std::string& path, const std::string& text)
    {
        gzFile file = gzopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
        gzclose(file);
    }
    void age(const std::string& path, time_t seconds)
    {
        // Idle time is judged by the access time, so that is set back while UTIME_OMIT leaves the
        // modification time as it was.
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

// The users vary the form of the line: bob's third word merely contains "write", cy and dee spell
// it in other cases, dee has a further word, nopw lacks a password and eve's name ends at a tab.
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
        // Starting from "junk" shows that both buffers are filled even when the login fails: the
        // read community comes back for anyone, the write community is empty unless the login
        // carries the write right.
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
    // This is exactly the password on ann's line, yet 200 characters are more than the check
    // accepts, so the login fails.
    EXPECT_EQ(read_char_config("ann", std::string(200, 'p').c_str(), read, write), 0);
    EXPECT_EQ(read_char_config("bob", "pw", read, write), 1); // from the fallback file
    // The configured 100 and 40 characters come back cut to 32, plus the terminator.
    EXPECT_EQ(std::string(read), std::string(32, 'r'));
    EXPECT_EQ(std::string(write), std::string(32, 'w'));
    unlink(default_.c_str());
    // With both configuration files absent the call ends the process, so it runs in a death-test
    // child and the test itself lives on.
    EXPECT_EXIT(read_char_config("bob", "pw", read, write), ::testing::ExitedWithCode(1), "");
}

TEST_F(WebFiles, SessionLifecycle)
{
    char id[SESSION_ID_LEN + 1];
    ASSERT_EQ(new_session_file("ann", "pubread", "privwrite", id), 1);
    std::string path = dir_ + "/session" + id;
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The file carries the communities, so group and others get no access.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    char read[WEB_COMMUNITY_LEN + 1], write[WEB_COMMUNITY_LEN + 1];
    ASSERT_EQ(read_char(id, read, write), 1);
    EXPECT_STREQ(read, "pubread");
    EXPECT_STREQ(write, "privwrite");

    // A valid check renews the access time, whatever the mount's atime policy.
    age(path, 1000);
    // 1000 idle seconds are still within the limit. The 5 seconds allowed below cover a slow run.
    ASSERT_EQ(read_char(id, read, write), 1);
    EXPECT_GE(access_time(path), time(nullptr) - 5);

    // The last three have the right length of six, so they must fail for their characters.
    for (const char* bad : {"", "Ab12c", "Ab12cd7", "../x12", "ab/12c", "ab 12c"})
        EXPECT_EQ(read_char(bad, read, write), 0) << bad;

    // Past the idle limit the check itself deletes the file, without waiting for a sweep.
    age(path, 1801);
    EXPECT_EQ(read_char(id, read, write), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1); // removed

    ASSERT_EQ(new_session_file("ann", "r", "", id), 1);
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

TEST_F(WebFiles, SessionsBoundedPerUser)
{
    auto path_of = [&](const std::string& id) { return dir_ + "/session" + id; };
    // Ageing follows creation because a new file starts with a fresh access time. EXPECT is used
    // since an ASSERT cannot return from a lambda that yields a value.
    auto make = [&](const char* user, time_t idle) {
        char id[SESSION_ID_LEN + 1];
        EXPECT_EQ(new_session_file(user, "pubread", "", id), 1) << user;
        age(path_of(id), idle);
        return std::string(id);
    };
    std::string ann = make("ann", 100);
    std::string ann_expired = make("ann", SESSION_IDLE_LIMIT + 1);
    std::string other_expired = make("bob", SESSION_IDLE_LIMIT + 1);
    // A file without a user (as older logins wrote them) counts for nobody.
    FILE* f = fopen(path_of("Legacy").c_str(), "w");
    // Seven letters, their terminator and the terminator of an empty write community make 9 bytes.
    // fwrite is needed because a string function would stop at the first zero.
    fwrite("pubread\0\0", 1, 9, f);
    fclose(f);
    age(path_of("Legacy"), 50);

    std::string first_guest = make("guest", 300);
    std::string second_guest = make("guest", 200);
    // Expiry does not depend on the owner: logins by other users removed both of these files.
    EXPECT_EQ(access(path_of(ann_expired).c_str(), F_OK), -1); // expired ones swept before a new file
    EXPECT_EQ(access(path_of(other_expired).c_str(), F_OK), -1);
    std::string third_guest = make("guest", 0); // replaces the guest's least recently used session
    EXPECT_EQ(access(path_of(first_guest).c_str(), F_OK), -1);
    for (int i = 0; i < 20; ++i)
        make("guest", 0);
    int files = 0, sessions = 0;
    for (const auto& name : {ann, second_guest, third_guest, std::string("Legacy")})
        files += access(path_of(name).c_str(), F_OK) == 0;
    EXPECT_EQ(files, 2); // ann's and the legacy file; the guest's older two were replaced
    std::string command = "ls '" + dir_ + "' | grep -c '^session'";
    FILE* listing = popen(command.c_str(), "r");
    ASSERT_EQ(fscanf(listing, "%d", &sessions), 1);
    pclose(listing);
    // Ann's file, the legacy file and the guest's full quota remain; without the bound there would
    // be 25, as the guest has logged in 23 times.
    EXPECT_EQ(sessions, 2 + SESSIONS_PER_USER);

    // Looking at other sessions for their user leaves their clocks alone.
    age(path_of(ann), 1000);
    // If the guest's login renewed this time, ann's idle session would be kept alive by other
    // people's logins.
    time_t before = access_time(path_of(ann));
    make("guest", 0);
    EXPECT_EQ(access_time(path_of(ann)), before);

    char read[WEB_COMMUNITY_LEN + 1], write[WEB_COMMUNITY_LEN + 1];
    ASSERT_EQ(read_char(ann.c_str(), read, write), 1);
    EXPECT_STREQ(read, "pubread");
    EXPECT_STREQ(write, "");

    // No file can be made: 0 and the reason.
    char id[SESSION_ID_LEN + 1];
    // TearDown works from dir_, so the temporary directory is still removed, and the next SetUp
    // restores the path.
    web_paths.session_dir = "/nonexistent-dir";
    errno = 0;
    EXPECT_EQ(new_session_file("ann", "r", "w", id), 0);
    EXPECT_EQ(errno, ENOENT);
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
    // read_char refuses a session at 1801 seconds, but the sweep still keeps one at 2000: its own
    // limit lies higher, below 2101.
    std::string young_session = make("sessionBBBBBB", 2000);
    // Seven characters follow "session", so this is no session file, however old.
    std::string other = make("sessionCCCCCCC", 5000);
    std::string unrelated = make("notasession", 5000);
    ASSERT_EQ(mkdir((dir_ + "/sessionDDDDDD").c_str(), 0700), 0);
    // 0 means the sweep ran; it is not a count, as one file was removed.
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
    // An id counts only at exactly six letters or digits, wherever the parameter stands; "../../"
    // has the length but not the characters.
    const std::pair<const char*, const char*> referers[] = {
        {"http://unit/cgi-bin/webcgi?session=Ab12cd&file=x.html", "Ab12cd"},
        {"http://unit/cgi-bin/webcgi?file=x.html&session=Zz9900", "Zz9900"},
        {"http://unit/cgi-bin/webcgi?session=Ab12c", ""},
        {"http://unit/cgi-bin/webcgi?session=Ab12cde", ""},
        {"http://unit/cgi-bin/webcgi?session=../../", ""},
        {"http://unit/cgi-bin/webcgi?file=x.html", ""},
    };
    for (const auto& [referer, id] : referers) {
        // Without this, the id from the previous referer could pass for a result of this one.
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
    // The target exists, so the refusal below is due to the link and not to a missing file.
    ASSERT_EQ(symlink("/etc/passwd", (dir_ + "/link.html").c_str()), 0);
    int fd = open_page("index.html");
    EXPECT_GE(fd, 0);
    close(fd);
    // These files are created so that opening them fails for their names and not for their
    // absence.
    for (const char* name : {"webcgi", "config", "index.htm"})
        fclose(fopen((dir_ + "/" + name).c_str(), "w"));
    // The name has the form of a page, so it must be refused for being a directory.
    ASSERT_EQ(mkdir((dir_ + "/folder.html").c_str(), 0700), 0);
    for (const char* name : {"/var/conf/config", "/etc/passwd", "../x", "..", ".hidden", "a/b", "", "link.html",
                             "sessionAb12cd", "x y.html", "missing.html", "webcgi", "config", "index.htm",
                             "folder.html", ".html", "index.html/", "index.HTML"})
        EXPECT_EQ(open_page(name), -1) << name;
}

} // namespace
