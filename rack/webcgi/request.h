// What one request of webcgi knows besides its form: the session, the
// communities and the X values that pages show.
#pragma once
#include <stddef.h>
#include <zlib.h>

enum {
    SESSION_ID_LEN = 6,
    X_VALUE_COUNT = 5,
    X_VALUE_LEN = 30,
    WEB_COMMUNITY_LEN = 32,
    CONFIG_LINE_MAX = 131,
    SESSION_IDLE_LIMIT = 1800, // seconds a session lives without use
    SESSION_SWEEP_AGE = 2100,  // seconds after which the sweep removes a session file
    SESSIONS_PER_USER = 2,     // a further login replaces the user's least recently used one
    SESSION_FILES_SCANNED = 64, // sessions of one user looked at when making room
};

extern char session_id[SESSION_ID_LEN + 1];
extern char x_values[X_VALUE_COUNT][X_VALUE_LEN + 1];

// Where the request's files are; tests point them elsewhere.
struct webcgi_paths {
    const char* config;         // "/var/conf/config"
    const char* config_default; // "/etc/config.default"
    const char* session_dir;    // "/tmp"
    const char* page_dir;       // the page directory ("." for the server's working directory)
};
extern webcgi_paths web_paths;

int cgi_main();

// 1 when text is exactly 6 letters or digits followed by the end or another character.
int session_id_at(const char* text, char* id);

int read_char_config(const char* user, const char* password, char* read_community, char* write_community);
// Makes a session of user (expired sessions and the user's surplus removed first);
// 0 with errno when no file can be made.
int new_session_file(const char* user, const char* read_community, const char* write_community, char* id);
int read_char(const char* id, char* read_community, char* write_community);
int remove_session_file(const char* id);
int sweep_tmp_files();
void session_from_referer();

// Opens a page of the page directory: a bare name (letters, digits, '.', '_', '-',
// not beginning with '.'), never through a symbolic link. -1 when refused or missing.
int open_page(const char* name);

// Expands the page template to standard output.
void read_char_html(gzFile page_file);
// Replaces the first X tag, else <SESSION>, in place; 1 when it replaced one.
// X values are HTML-escaped unless html is false.
int replace_tag(char* tag, size_t size);
int replace_tag_as(char* tag, size_t size, bool html);

// The configuration file ("/var/conf/config", else the default), or null.
gzFile open_web_config();
// Hands each line to take_line until it returns true; true when it did.
bool scan_config_lines(gzFile file, bool (*take_line)(const char* line, void* context), void* context);

// Answers with a short error page carrying its CGI headers and ends the program.
[[noreturn]] void answer_error(const char* status, const char* text, int exit_status);
// The error page for a request the form reader refused (its error number).
[[noreturn]] void answer_form_error(int error);

// Sends log_message's texts to the configuration's syslog destinations.
void install_web_log();
// Text for the log: printable characters only, cut to size - 1.
void log_text_copy(const char* text, char* copy, size_t size);

// Null when the request may change the unit, else the reason it may not.
const char* change_refusal(bool session_from_form);
