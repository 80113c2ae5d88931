// What a session without the write right sees: pages marked for the write
// right are refused, and the forms are left out of the pages it gets.
#pragma once
#include <stddef.h>
#include <stdio.h>
#include <zlib.h>

// The line in a page's head that keeps the page from read-only sessions
// (any case, otherwise exactly as written).
#define WRITE_RIGHT_MARKER "<meta name=\"access\" content=\"write\">"

// 1 when the page's head (up to "</head>") holds the marker, else 0; -1 when
// the file cannot be rewound afterwards.
int page_for_write_right(gzFile page_file);

// Leaves out each form: from "<form" (any case, then a space, '>' or '/') to
// the '>' of the next "</form"; a form without its end runs to the end.
struct form_filter {
    bool inside;      // within a form
    bool closing;     // after "</form", before its '>'
    size_t matched;   // characters of "<form" or "</form" matched
    char held[8];     // text outside a form that may begin "<form"
};

// Writes to out what of text lies outside forms.
void filter_forms(form_filter* filter, const char* text, size_t length, FILE* out);
// Writes held text that turned out not to begin a form.
void finish_forms(form_filter* filter, FILE* out);

// Sends standard output through a form filter until stdout_forms_restored;
// false when no filtered stream can be made.
bool stdout_forms_left_out();
void stdout_forms_restored();
