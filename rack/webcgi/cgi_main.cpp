// One web request: login or session check, the form's set requests, and the
// requested page expanded with values from the unit's SNMP agent.
#include "rack/lib/network_log.h"
#include "rack/webcgi/cgi_form.h"
#include "rack/webcgi/login_pause.h"
#include "rack/webcgi/page_vars.h"
#include "rack/webcgi/request.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef WEBCGI_PAGE_DIR
// A build may name another directory; the default is the one the process runs in.
#define WEBCGI_PAGE_DIR "."
#endif

// Values of the form fields X0, X1 and so on, each with room for a terminator. cgi_main fills them
// before the page is expanded; a field not sent leaves its slot empty.
char x_values[X_VALUE_COUNT][X_VALUE_LEN + 1];
webcgi_paths web_paths = {"/var/conf/config", "/etc/config.default", "/tmp", WEBCGI_PAGE_DIR};

namespace {

// A page file name: letters, digits, '.', '_' and '-', not beginning with '.',
// ending in ".html".
bool page_file_name(const char* name)
{
    size_t length = strlen(name);
    // The length test comes first so that name + length - 5 stays inside the string; it also
    // refuses a bare ".html".
    if (length <= 5 || name[0] == '.' || strcmp(name + length - 5, ".html") != 0)
        return false;
    for (const char* p = name; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '_' && *p != '-')
            return false;
    return true;
}

// Never returns null. Requests with a missing or empty REMOTE_ADDR share the single address text
// "unknown".
const char* client_address()
{
    const char* address = getenv("REMOTE_ADDR");
    return address && address[0] ? address : "unknown";
}

// Waits the pause of the client's address; logs and counts the refusal when
// the password check then fails. Returns the check's result.
int checked_login(const char* user, const char* password, char* read_community, char* write_community)
{
    const char* address = client_address();
    char logged_user[33], logged_address[LOGIN_ADDRESS_LEN + 1];
    log_text_copy(user, logged_user, sizeof logged_user);
    log_text_copy(address, logged_address, sizeof logged_address);
    // The pause comes before the password is looked at. Control must not come back from
    // answer_error, or the password would still be checked.
    if (!pause_login_attempt(address)) {
        log_message("webcgi: login of %s refused from %s: too many attempts", logged_user, logged_address);
        record_refused_login(address);
        answer_error("429 Too Many Requests", "Too many login attempts from your address: try again later", 0);
    }
    int login = read_char_config(user, password, read_community, write_community);
    if (!login) {
        log_message("webcgi: login of %s refused from %s", logged_user, logged_address);
        record_refused_login(address);
    }
    return login;
}

bool has_set_field()
{
    int index = -1;
    return next_set_field(&index) != 0;
}

} // namespace

// Returns a descriptor that the caller owns, or -1. The accepted names contain no '/', so the file
// is looked up directly in page_dir.
int open_page(const char* name)
{
    if (!page_file_name(name))
        return -1;
    int directory = open(web_paths.page_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return -1;
    // O_NOFOLLOW makes the open fail when the name is a symbolic link. The directory descriptor is
    // not needed once openat has returned.
    int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(directory);
    struct stat status;
    // Tests the open descriptor and not the path, so the file checked is the very file that will
    // be read.
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Works out who is asking, opens the page and the agent session, then carries out sets and expands
// the page. Errors that need an HTTP status must be found before the content type is printed.
int cgi_main()
{
    const char* user = "";
    const char* password = "";
    session_id[0] = 0;
    install_web_log();
    sweep_tmp_files();
    // Tests the return value and not cgi_error, so a body shorter than its declared length gets
    // past this point.
    if (int error = parse_form_input())
        answer_form_error(error);
    if (cgi_method() == CGI_METHOD_NONE)
        answer_error("400 Bad Request", "No request method", 0);
    const char* page_name = cgi_value("file") ? cgi_value("file") : "index.html";
    const char* logout = cgi_value("logout");
    bool logging_out = logout && strcmp(logout, "TRUE") == 0;

    // Counts the fields handled by this function; set_due later compares it with the number of
    // entries.
    int recognised = 0;
    bool login_attempt = false;
    if (const char* value = cgi_value("username")) {
        user = value;
        login_attempt = true;
        ++recognised;
    }
    if (const char* value = cgi_value("password")) {
        password = value;
        login_attempt = true;
        ++recognised;
    }
    bool session_from_form = false;
    if (const char* value = cgi_value("session")) {
        // Accepts either a bare id or text containing "session=", whose 8 characters are skipped.
        const char* tail = strstr(value, "session=");
        session_from_form = session_id_at(tail ? tail + 8 : value, session_id);
        ++recognised;
    }
    // The referer is consulted only when the form gave no id, so an id from the form takes
    // precedence.
    if (session_id[0] == 0)
        session_from_referer();

    char read_community[WEB_COMMUNITY_LEN + 1];
    char write_community[WEB_COMMUNITY_LEN + 1];
    // Without a user name or password field the configuration is asked with two empty strings,
    // with no pause and no logged refusal.
    int login = login_attempt ? checked_login(user, password, read_community, write_community)
                              : read_char_config(user, password, read_community, write_community);
    // The order sets the precedence: a logout wins over a login in the same request, and an
    // existing session is read only when there was neither. Whatever leads to the login page
    // clears session_from_form.
    if (logging_out) {
        remove_session_file(session_id);
        page_name = "login.html";
        session_from_form = false;
    } else if (login) {
        if (!new_session_file(user, read_community, write_community, session_id)) {
            char text[160];
            snprintf(text, sizeof text, "Error creating session file %s", strerror(errno));
            answer_error("503 Service Unavailable", text, 1);
        }
        // The login has just made a new session, so the id the form carried no longer counts as
        // the source for change_refusal.
        session_from_form = false;
    } else if (session_id[0] == 0 || !read_char(session_id, read_community, write_community)) {
        page_name = "login.html";
        session_from_form = false;
    }

    int fd = open_page(page_name);
    if (fd < 0)
        answer_error("404 Not Found", "Error opening input file", 1);
    // Accounts for the page field. With file, session and X0 sent, recognised reaches 3, equal to
    // the entry count, and no set is due; one further field makes it due.
    ++recognised;
    for (int i = 0; i < X_VALUE_COUNT; ++i) {
        char name[] = "X0";
        // Builds the name from a single digit, which holds for at most ten values.
        name[1] = static_cast<char>('0' + i);
        if (const char* value = cgi_value(name)) {
            // Cuts a longer value to X_VALUE_LEN characters and always terminates it.
            snprintf(x_values[i], sizeof x_values[i], "%s", value);
            ++recognised;
        }
    }
    bool set_due = cgi_entry_count() > recognised;

    // On success the stream takes over fd, and gzclose closes both. zlib also reads files that are
    // not compressed, so pages may be stored either way.
    gzFile page_file = gzdopen(fd, "rb");
    if (page_file == nullptr)
        answer_error("500 Internal Server Error", "Error opening input file", 1);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(161);
    if (inet_aton("127.0.0.1", &agent.sin_addr) == 0) {
        fputs("Failed: inet_ntoa\n", stderr);
        answer_error("500 Internal Server Error", "No agent address", 1);
    }
    snmp_session = snmp_session_open(read_community, write_community, &agent);
    if (snmp_session == nullptr) {
        fputs("Failed: snmp_session_open\n", stderr);
        answer_error("500 Internal Server Error", "No SNMP session", 1);
    }

    // From here on a failure can no longer change the HTTP status, which is why the page, its
    // stream and the SNMP session are opened first. A refused change is reported in the body.
    printf("Content-type: text/html\n\n");
    // Sets come before read_char_html, so the page is expanded after the changes were sent.
    if (set_due && has_set_field()) {
        if (const char* refusal = change_refusal(session_from_form))
            printf("Change refused: %s\n\n", refusal);
        else
            snmpvars_set();
    }
    read_char_html(page_file);
    if (!snmp_session_free(snmp_session)) {
        fputs("Failed: snmp_session_free\n", stderr);
        exit(1);
    }
    snmp_session = nullptr;
    gzclose(page_file);
    // Kept to the end because user, password and page_name may point into the form entries.
    free_form_input();
    return 0;
}
