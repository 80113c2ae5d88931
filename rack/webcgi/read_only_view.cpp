// Read-only sessions: the write-right marker of a page's head, and the form
// filter that standard output passes through while such a page is expanded.
#include "rack/webcgi/read_only_view.h"

#include <ctype.h>
#include <string.h>

namespace {

// Removes forms, from <form to the end of </form>, from text passing through a stream, and looks
// for a marker in a page's head. stdout_forms_left_out puts a custom stream in place of stdout;
// its writes reach filter_forms, which forwards what is outside forms to the real stream. The
// form_filter carries the matching state between calls, so a tag may be split over several writes.
// stdout_forms_restored must follow a successful switch, to flush the rest and put the real stream
// back.
const char form_open[] = "<form";
const char form_close[] = "</form";
const size_t form_open_length = sizeof form_open - 1;
const size_t form_close_length = sizeof form_close - 1;

// One character of a case-insensitive match of needle, which begins with '<'
// and holds no other '<'; true when the whole needle has been matched.
bool match_step(const char* needle, size_t* matched, char c)
{
    // Just the text is lowered, so needle must be in lower case. After a mismatch only a '<' can
    // start a new match: in "<f<form" the second '<' sets the count to 1. After a full match the
    // caller must reset the count or stop.
    if (tolower(static_cast<unsigned char>(c)) == needle[*matched])
        ++*matched;
    else
        *matched = c == '<';
    return needle[*matched] == 0;
}

bool ends_tag_name(char c) { return c == '>' || c == '/' || isspace(static_cast<unsigned char>(c)); }

void filter_inside(form_filter* filter, char c)
{
    // The closing tag's name has been seen; everything up to its '>' is still dropped, as in
    // "</form >".
    if (filter->closing) {
        filter->closing = filter->inside = c != '>';
        return;
    }
    if (filter->matched == form_close_length) {
        filter->matched = 0;
        if (ends_tag_name(c)) {
            filter->closing = filter->inside = c != '>';
            return;
        }
    }
    match_step(form_close, &filter->matched, c);
}

void filter_outside(form_filter* filter, char c, FILE* out)
{
    // The character after "<form" decides: a space begins a form, while in "<format>" the held
    // characters are written and the text goes on as usual.
    if (filter->matched == form_open_length) {
        filter->matched = 0;
        if (ends_tag_name(c)) {
            filter->inside = true;
            return;
        }
        fwrite(filter->held, 1, form_open_length, out);
    }
    size_t before = filter->matched;
    match_step(form_open, &filter->matched, c);
    // A possible tag start is held back in its original letter case until it is decided.
    if (filter->matched == before + 1) {
        filter->held[before] = c;
        return;
    }
    // The match broke off: for "<fo<" the three held characters are written and the new '<' is
    // held.
    fwrite(filter->held, 1, before, out);
    if (filter->matched == 1)
        filter->held[0] = c;
    else
        fputc(c, out);
}

struct filtered_stdout {
    form_filter filter;
    FILE* out;
};
filtered_stdout filtered;

ssize_t write_filtered(void* cookie, const char* text, size_t length)
{
    auto* stream = static_cast<filtered_stdout*>(cookie);
    filter_forms(&stream->filter, text, length, stream->out);
    // Reports the full length even when forms were dropped, since a smaller count would look like
    // a write error to the stream.
    return static_cast<ssize_t>(length);
}

int close_filtered(void* cookie)
{
    auto* stream = static_cast<filtered_stdout*>(cookie);
    finish_forms(&stream->filter, stream->out);
    return 0;
}

} // namespace

int page_for_write_right(gzFile page_file)
{
    size_t in_marker = 0, in_head_end = 0;
    bool marked = false;
    for (int c; !marked && (c = gzgetc(page_file)) != -1;) {
        marked = match_step(WRITE_RIGHT_MARKER, &in_marker, static_cast<char>(c));
        if (match_step("</head>", &in_head_end, static_cast<char>(c)))
            break;
    }
    // The page is expanded from its start afterwards, so the search must not leave the file
    // part-read.
    if (gzrewind(page_file) != 0)
        return -1;
    return marked;
}

void filter_forms(form_filter* filter, const char* text, size_t length, FILE* out)
{
    for (size_t i = 0; i < length; ++i) {
        if (filter->inside)
            filter_inside(filter, text[i]);
        else
            filter_outside(filter, text[i], out);
    }
}

void finish_forms(form_filter* filter, FILE* out)
{
    // A tag start left at the end, such as "<fo", was ordinary text; inside a form nothing is
    // held.
    if (!filter->inside)
        fwrite(filter->held, 1, filter->matched, out);
    *filter = form_filter{};
}

// glibc's stdout is an ordinary variable: the page's printf calls reach the
// filter, which writes to the real stream.
bool stdout_forms_left_out()
{
    filtered = filtered_stdout{form_filter{}, stdout};
    FILE* stream = fopencookie(&filtered, "w", cookie_io_functions_t{nullptr, write_filtered, nullptr, close_filtered});
    if (stream == nullptr)
        return false;
    stdout = stream;
    return true;
}

void stdout_forms_restored()
{
    FILE* stream = stdout;
    // stdout points to the real stream again before fclose, which pushes buffered text through the
    // filter and then calls close_filtered. The real stream stays open.
    stdout = filtered.out;
    fclose(stream);
}
