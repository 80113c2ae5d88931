// The configuration file "/var/conf/config": INI-like text of 11 sections,
// gzip-compressed, read into and written from sysconfig (config_memory).
#pragma once
#include <zlib.h>

#define CONFIG_FILE "/var/conf/config"
#define CONFIG_SAVE_FILE "/var/conf/config.new"
#define CONFIG_TMP_FILE "/var/conf/config.tmp"
#define CONFIG_DEFAULT_FILE "/etc/config.default"

enum {
    CONFIG_SECTION_NAME_MAX = 32,
    CONFIG_KEYWORD_MAX = 32,
    CONFIG_VALUE_MAX = 160,
    CONFIG_IMAGE_SIZE = 524288,
};

// Section id 1 to 11, 0 when unknown.
int find_section(const char* section);
// Keyword id, 0 when the section or the keyword is unknown.
int find_keyword(const char* keyword, const char* section);
// Applies one keyword line to config_memory (the caller holds its lock).
// With network 0 the address keywords are ignored.
void parse_config_line(const char* section, const char* keyword, char* value, int line, int network);

// What the reader saw of a text.
struct config_text_summary {
    long bytes = 0;           // before the end
    int known_sections = 0;   // headers of sections the reader knows
};

// Splits text into lines and hands each keyword line to parse_config_line.
// next_byte gives the next byte, -1 at the end, -2 on a read error.
// Returns 0, or -1 after a read error (what came before it is kept).
// With a summary, fills it in.
int parse_config_stream(int (*next_byte)(void* context), void* context, int network,
                        config_text_summary* summary = nullptr);

// Writes the whole configuration: a new file beside the old one, synced,
// then renamed over it. 0 written; -1 (the old file untouched) on failure.
int write_config();
int write_config_to(const char* path, const char* save_path);

// Reads "/var/conf/config", else "/etc/config.default", into config_memory.
void read_config(int network);
void read_config_from(const char* path, const char* fallback, int network);

// Reads the compressed (or plain) text on fd into config_memory, the
// caller holding its lock; closes fd. 0, or -1 after a read error.
int read_config_text(int fd, int network, config_text_summary* summary = nullptr);

// Why a downloaded configuration is refused before it replaces the
// stored one; a file the reader only warns about is accepted.
enum config_verdict {
    CONFIG_ACCEPTED,
    CONFIG_EMPTY,          // no text at all
    CONFIG_UNREADABLE,     // a read error, or a byte no configuration holds
    CONFIG_NO_SECTION,     // no section the reader knows
    CONFIG_NO_USERS,       // would open a unit that has users to everyone
};
// Reads the file at path with the configuration reader into a scratch
// configuration (config_memory is left as it is). current_users: the
// users of the configuration it would replace.
config_verdict check_config_file(const char* path, int current_users);
const char* config_verdict_text(config_verdict verdict);

// The uncompressed text of the configuration file (malloc'd, the caller
// frees it), or null.
char* load_config_image(int* length);
char* load_config_image_from(const char* path, int* length);

// Size of a regular file, -1 when missing, not regular or not examinable.
long file_size(const char* path);

// The configuration download's file and its compressed stream.
extern gzFile config_tmp_stream;
int create_config_tmp();
int create_config_tmp_at(const char* path);
// Ends the stream (null afterwards) and syncs the file to its disk; 0, or
// -1 when a write or the close failed.
int close_config_tmp();
int close_config_tmp_at(const char* path);
int install_config_tmp();
int install_config_tmp_at(const char* tmp_path, const char* path);
int remove_config_tmp();
int remove_config();

// Called between writing the new file and renaming it (tests stop there).
extern void (*config_before_rename)();
