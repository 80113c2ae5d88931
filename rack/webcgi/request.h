// What one request of webcgi knows besides its form: the session, the
// communities and the X values that pages show.
#pragma once
#include <zlib.h>

enum {
    SESSION_ID_LEN = 6,
    X_VALUE_COUNT = 5,
    X_VALUE_LEN = 30,
    WEB_COMMUNITY_LEN = 32,
    CONFIG_LINE_MAX = 131,
    SESSION_IDLE_LIMIT = 1800, // seconds a session lives without use
    SESSION_SWEEP_AGE = 2100,  // seconds after which the sweep removes a session file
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
void new_session_file(const char* read_community, const char* write_community, char* id);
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
