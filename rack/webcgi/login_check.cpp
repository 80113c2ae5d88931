// The login check: users and communities from the configuration file.
#include "rack/webcgi/request.h"

#include <string.h>
#include <strings.h>
#include <zlib.h>

namespace {

// Reads the configuration once and takes three things from it: whether a USER line matches the
// given name and password, and the read and write communities. read_char_config opens the file and
// passes each line to scan_line, which collects its findings in a login_context and ends the scan
// when nothing more is needed. The write community is handed out only to a matched user with the
// write right.
struct login_scan {
    const char* user;
    const char* password;
    bool user_check;
    bool user_found;
    bool write_right;
    bool read_known;
    bool write_known;
};

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The next blank-separated word of *p (at most size - 1 characters); false when none.
bool next_word(const char** p, char* word, size_t size)
{
    while (**p == ' ' || **p == '\t')
        ++*p;
    size_t length = strcspn(*p, " \t");
    if (length == 0)
        return false;
    // A word too long for the buffer is stepped over but reported as missing, so it is never
    // compared in a shortened form.
    bool fits = length < size;
    if (fits) {
        memcpy(word, *p, length);
        word[length] = 0;
    }
    *p += length;
    return fits;
}

void copy_community(const char* line, char* community)
{
    // The '=' is there because scan_line matched a prefix that ends in it. A longer value is cut,
    // so the caller's buffer needs WEB_COMMUNITY_LEN + 1 bytes.
    const char* value = strchr(line, '=') + 1;
    size_t length = strlen(value);
    if (length > WEB_COMMUNITY_LEN)
        length = WEB_COMMUNITY_LEN;
    memcpy(community, value, length);
    community[length] = 0;
}

// "USER=name password [rights [key]]": the password matches exactly, the rights
// word "WRITE" (any case) gives the write right.
void check_user_line(login_scan* scan, const char* line)
{
    // Steps over the five characters of "USER=".
    const char* p = line + 5;
    char name[CONFIG_LINE_MAX + 1], password[CONFIG_LINE_MAX + 1], rights[CONFIG_LINE_MAX + 1];
    if (!next_word(&p, name, sizeof name) || !next_word(&p, password, sizeof password))
        return;
    // A line that does not match leaves the scan as it was, so a later line with the same name can
    // still match.
    if (strcmp(name, scan->user) != 0 || strcmp(password, scan->password) != 0)
        return;
    scan->user_found = true;
    scan->write_right = next_word(&p, rights, sizeof rights) && strcasecmp(rights, "WRITE") == 0;
}

struct login_context {
    login_scan scan;
    char* read_community;
    char* write_community;
};

// One line; true when reading may stop.
bool scan_line(const char* line, void* context)
{
    auto* login = static_cast<login_context*>(context);
    login_scan* scan = &login->scan;
    // The first matching line of each kind counts; once its flag is set, later ones are passed
    // over.
    if (scan->user_check && !scan->user_found && starts_with(line, "USER=")) {
        check_user_line(scan, line);
    } else if (!scan->read_known && starts_with(line, "READ-COMMUNITY=")) {
        copy_community(line, login->read_community);
        scan->read_known = true;
    } else if (!scan->write_known && starts_with(line, "WRITE-COMMUNITY=")) {
        copy_community(line, login->write_community);
        scan->write_known = true;
    }
    bool communities = scan->read_known && scan->write_known;
    return scan->user_check ? scan->user_found && communities : communities;
}

} // namespace

int read_char_config(const char* user, const char* password, char* read_community, char* write_community)
{
    gzFile file = open_web_config();
    if (file == nullptr)
        answer_error("500 Internal Server Error", "No configuration file", 1);
    read_community[0] = write_community[0] = 0;
    login_context login{{user ? user : "", password ? password : "", false, false, false, false, false},
                        read_community, write_community};
    // Without both a name and a password the USER lines are not looked at: the communities alone
    // end the scan, and the result is 0.
    login.scan.user_check = login.scan.user[0] && login.scan.password[0];
    bool stopped = scan_config_lines(file, scan_line, &login);
    gzclose(file);
    if (!(login.scan.user_found && login.scan.write_right))
        write_community[0] = 0;
    // The scan stops early only with the user found and both communities read, so 1 stands for all
    // three.
    return login.scan.user_check && stopped ? 1 : 0;
}
