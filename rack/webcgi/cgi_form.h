// The CGI form library: decodes the request that the web server passes in
// environment variables and on standard input (GET, URL-encoded and multipart
// POST) into a table of named entries. One request per process: the state is
// static.
#pragma once
#include <stdio.h>

struct cgi_entry {
    char* name;
    char* value;
    char* content_type; // "text/html" for URL-encoded fields
    long byte_count;    // bytes of a multipart value, 0 for URL-encoded fields
};

enum { CGI_METHOD_NONE = 0, CGI_METHOD_GET = 1, CGI_METHOD_POST = 2, CGI_METHOD_OTHER = 3 };
enum { CGI_ENCODING_URL = 1, CGI_ENCODING_MULTIPART = 2, CGI_ENCODING_UNSUPPORTED = 3 };

enum {
    CGI_ERROR_NONE = 0,
    CGI_ERROR_NOT_INTEGER = 1,
    CGI_ERROR_NOT_DOUBLE = 2,
    CGI_ERROR_NOT_BOOLEAN = 3,
    CGI_ERROR_UNKNOWN_METHOD = 4,
    CGI_ERROR_CONTENT_TYPE = 5,
    CGI_ERROR_NULL_QUERY = 6,
    CGI_ERROR_CONTENT_LENGTH = 7,
    CGI_ERROR_LENGTH_DISCREPANCY = 8,
    CGI_ERROR_FILE = 9,
    CGI_ERROR_MEMORY = 10,
    CGI_ERROR_NO_BOUNDARY = 11,
    CGI_ERROR_NO_COOKIES = 12,
    CGI_ERROR_COOKIE_NOT_FOUND = 13,
    CGI_ERROR_LAST = 14,
};

// Longest multipart line read at once.
enum { CGI_LINE_MAX = 2047 };

extern int cgi_error;

// 0, or the error number of the failure (entries read so far stay).
int parse_form_input();
// Value of the first entry of that name, or null; "x" for any name when the
// request has no method.
const char* cgi_value(const char* name);
// Content type of the first entry of that name, or null.
const char* cgi_content_type(const char* name);
void free_form_input();

// 1 when CONTENT_LENGTH names a body larger than the reader takes.
int cgi_body_over_limit();
int cgi_method();
int cgi_encoding();
int cgi_entry_count();
const cgi_entry* cgi_entry_at(int index);

char* url_unescape(char* text);
void plus_to_space(char* text);
int hex_pair_value(char high, char low);
// One line of at most size - 1 bytes (line feed included); its length, 0 at the end.
int read_form_line(FILE* stream, char* buffer, int size);
void cgi_trace(const char* label, const char* text);
const char* cgi_error_text(int number);

// Getters and helpers of the library that webcgi itself does not call.
int cgi_int(const char* name);
double cgi_double(const char* name);
int cgi_bool(const char* name, int default_value);
char* cookie_value(const char* name);
int dump_file(const char* path);
void dump_file_or_exit(const char* path);
void error_page(const char* text);
int valid_email(const char* text);
