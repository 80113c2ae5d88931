/*
 * Feeds the form parser whole requests, as environment variables plus a body, and compares the
 * stored entries, the return value and cgi_error with what is expected. The parser keeps its
 * result in global state that cgi_value, cgi_entry_at and the other getters read, so expectations
 * belong to the latest parse_request and their order matters. Tables of cases cover query strings,
 * refused requests, error texts and mail addresses, while posted bodies are checked one by one.
 * The last tests call the helpers and typed getters directly, including those that end the
 * process.
 */
#include "rack/webcgi/tests/form_fixture.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Holds its own copies of an entry's texts, so a whole request can be compared with one list and
// the order of entries counts too.
struct entry_text {
    std::string name, value, content_type;
    long byte_count;
    bool operator==(const entry_text& o) const
    {
        return name == o.name && value == o.value && content_type == o.content_type && byte_count == o.byte_count;
    }
};

std::vector<entry_text> entries()
{
    std::vector<entry_text> list;
    for (int i = 0; i < cgi_entry_count(); ++i) {
        const cgi_entry* e = cgi_entry_at(i);
        list.push_back({e->name, e->value, e->content_type, e->byte_count});
    }
    return list;
}

// An entry as query strings and URL-encoded bodies give it: type "text/html" and byte count 0.
// Multipart entries carry a real type and count, so that test spells them out.
entry_text field(const char* name, const char* value) { return {name, value, "text/html", 0}; }

TEST(CgiForm, QueryStrings)
{
    struct query_case {
        const char* query;
        std::vector<entry_text> expected;
    };
    // Values are decoded but names are not, as "n%41me" shows. A '%' without two hex digits stays
    // as written, only the first '=' splits a pair, and a piece without '=' gives no entry,
    // whereas an empty name or value does.
    const query_case cases[] = {
        {"a=1&b=x+y%21", {field("a", "1"), field("b", "x y!")}},
        {"a=1&flag&c=3", {field("a", "1"), field("c", "3")}},
        {"v=50%", {field("v", "50%")}},
        {"v=5%4", {field("v", "5%4")}},
        {"v=%zz%4a%4A", {field("v", "%zzJJ")}},
        {"v=a=b&w=", {field("v", "a=b"), field("w", "")}},
        {"&&x=1", {field("x", "1")}},
        {"=y", {field("", "y")}},
        {"n%41me=1", {field("n%41me", "1")}},
        {"", {}},
        {"flag", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_request({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.query}}), 0) << c.query;
        EXPECT_EQ(entries(), c.expected) << c.query;
        EXPECT_EQ(cgi_method(), CGI_METHOD_GET);
    }
    // With a repeated name the first value wins, and names are compared with their case.
    parse_request({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1&a=2"}});
    EXPECT_STREQ(cgi_value("a"), "1");
    EXPECT_EQ(cgi_value("A"), nullptr);
    EXPECT_STREQ(cgi_content_type("a"), "text/html");
}

TEST(CgiForm, RequestErrors)
{
    const char* form = "application/x-www-form-urlencoded";
    struct error_case {
        const char* method;
        const char* type;
        const char* length;
        const char* query;
        int result;
    };
    // Each row breaks one request. 65537 is one byte above the largest body accepted, and "3x"
    // shows that digits followed by other text are no length.
    const error_case cases[] = {
        {"PUT", form, "3", nullptr, CGI_ERROR_UNKNOWN_METHOD},
        {"GET", nullptr, nullptr, nullptr, CGI_ERROR_NULL_QUERY},
        {"POST", nullptr, "3", nullptr, CGI_ERROR_CONTENT_TYPE},
        {"POST", "text/plain", "3", nullptr, CGI_ERROR_CONTENT_TYPE},
        {"POST", form, nullptr, nullptr, CGI_ERROR_CONTENT_LENGTH},
        {"POST", form, "-1", nullptr, CGI_ERROR_CONTENT_LENGTH},
        {"POST", form, "99999999", nullptr, CGI_ERROR_CONTENT_LENGTH},
        {"POST", form, "abc", nullptr, CGI_ERROR_CONTENT_LENGTH},
        {"POST", form, "3x", nullptr, CGI_ERROR_CONTENT_LENGTH},
        {"POST", form, "65537", nullptr, CGI_ERROR_CONTENT_LENGTH},
        {"POST", "multipart/form-data; boundary=zz", "-1", nullptr, CGI_ERROR_CONTENT_LENGTH},
        {"POST", "multipart/form-data", "10", nullptr, CGI_ERROR_NO_BOUNDARY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_request({{"REQUEST_METHOD", c.method}, {"CONTENT_TYPE", c.type}, {"CONTENT_LENGTH", c.length},
                                 {"QUERY_STRING", c.query}},
                                "a=1&b=2"),
                  c.result)
            << c.method << " " << (c.type ? c.type : "-") << " " << (c.length ? c.length : "-");
        // A refused request reports the same number twice, as the result and in cgi_error, and
        // leaves no entries, not even those of an earlier request.
        EXPECT_EQ(cgi_error, c.result);
        EXPECT_EQ(cgi_entry_count(), 0);
    }
}

TEST(CgiForm, UrlEncodedPost)
{
    const char* form = "application/x-www-form-urlencoded";
    // Short body: error 8 recorded, parsing goes on.
    EXPECT_EQ(parse_request({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", form}, {"CONTENT_LENGTH", "10"}}, "a=1&b2"),
              0);
    // The body has 6 of the 10 promised bytes. Unlike the errors in RequestErrors, this one leaves
    // the result at 0, so a caller sees it only in cgi_error. The piece "b2" has no '=' and is
    // dropped.
    EXPECT_EQ(cgi_error, CGI_ERROR_LENGTH_DISCREPANCY);
    EXPECT_EQ(entries(), std::vector<entry_text>{field("a", "1")});
    // Only CONTENT_LENGTH bytes are read.
    EXPECT_EQ(parse_request({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", form}, {"CONTENT_LENGTH", "7"}},
                            "a=1&b=2&c=3"),
              0);
    // The 7 bytes allowed are exactly "a=1&b=2". The 0 also shows that a new parse clears the
    // error left by the previous one.
    EXPECT_EQ(cgi_error, 0);
    EXPECT_EQ(entries(), (std::vector<entry_text>{field("a", "1"), field("b", "2")}));
    // The largest body accepted.
    std::string body = "v=" + std::string(65536 - 2, 'x');
    EXPECT_EQ(parse_request({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", form}, {"CONTENT_LENGTH", "65536"}}, body),
              0);
    // The 65536 bytes less the two of "v=".
    EXPECT_EQ(strlen(cgi_value("v")), 65534u);
}

TEST(CgiForm, NoMethodAnswersX)
{
    EXPECT_EQ(parse_request({{"QUERY_STRING", "a=1"}}), 0);
    EXPECT_EQ(cgi_entry_count(), 0);
    EXPECT_EQ(cgi_method(), CGI_METHOD_NONE);
    // Without a request method the query string is ignored and there are no entries, yet cgi_value
    // answers "x" for a name never sent. The content type stays null.
    EXPECT_STREQ(cgi_value("anything"), "x");
    EXPECT_EQ(cgi_content_type("anything"), nullptr);
}

TEST(CgiForm, Multipart)
{
    // The text before the first boundary belongs to no part. The second part has no Content-Type
    // and a value that looks URL-encoded, to show the default type and that multipart values are
    // not decoded.
    std::string body = "preamble\r\n"
                       "--XyZ\r\n"
                       "Content-Disposition: form-data; name=\"note\"\r\n"
                       "Content-Type: text/plain\r\n"
                       "\r\n"
                       "line one\r\n"
                       "line two\r\n"
                       "--XyZ\r\n"
                       "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
                       "\r\n"
                       "%41+\r\n"
                       "--XyZ--\r\n";
    std::string length = std::to_string(body.size());
    EXPECT_EQ(parse_request({{"REQUEST_METHOD", "POST"},
                             {"CONTENT_TYPE", "multipart/form-data; boundary=XyZ"},
                             {"CONTENT_LENGTH", length.c_str()}},
                            body),
              0);
    // A value keeps the line end before the next boundary, so the counts are 10 + 10 = 20 and 4 +
    // 2 = 6. The type taken from a header keeps its line end as well; the default type has none.
    EXPECT_EQ(entries(), (std::vector<entry_text>{
                             {"note", "line one\r\nline two\r\n", "text/plain\r\n", 20},
                             {"file", "%41+\r\n", "application/octet-stream", 6},
                         }));
    EXPECT_EQ(cgi_encoding(), CGI_ENCODING_MULTIPART);

    // CONTENT_LENGTH bounds the parts: what follows is never read.
    std::string cut = std::to_string(body.find("--XyZ\r\nContent-Disposition: form-data; name=\"file\""));
    EXPECT_EQ(parse_request({{"REQUEST_METHOD", "POST"},
                             {"CONTENT_TYPE", "multipart/form-data; boundary=XyZ"},
                             {"CONTENT_LENGTH", cut.c_str()}},
                            body),
              0);
    ASSERT_EQ(cgi_entry_count(), 1);
    EXPECT_STREQ(cgi_value("note"), "line one\r\nline two\r\n");
    // The next unread byte is the first dash of the second boundary, so the parser took not one
    // byte beyond CONTENT_LENGTH.
    EXPECT_EQ(getc(stdin), '-');

    // Lines longer than the line buffer arrive in pieces, all kept.
    std::string long_value(5000, 'q');
    std::string big = "--B\r\nContent-Disposition: form-data; name=\"big\"\r\n\r\n" + long_value + "\r\n--B--\r\n";
    std::string big_length = std::to_string(big.size());
    EXPECT_EQ(parse_request({{"REQUEST_METHOD", "POST"},
                             {"CONTENT_TYPE", "multipart/form-data; boundary=B"},
                             {"CONTENT_LENGTH", big_length.c_str()}},
                            big),
              0);
    EXPECT_EQ(std::string(cgi_value("big")), long_value + "\r\n");
}

TEST(CgiForm, Helpers)
{
    EXPECT_EQ(hex_pair_value('4', '1'), 0x41);
    // Both letter cases count: 15 * 16 + 15 = 255.
    EXPECT_EQ(hex_pair_value('f', 'F'), 255);
    EXPECT_EQ(hex_pair_value('0', 'a'), 10);
    char text[] = "a+b++c";
    plus_to_space(text);
    EXPECT_STREQ(text, "a b  c");

    FILE* file = tmpfile();
    fputs("abcdefg\nxy", file);
    rewind(file);
    char line[8];
    // A size of 5 leaves room for four characters and the NUL. The next call goes on with the rest
    // of the same line and keeps its newline; a last line without one gives its length, and 0
    // means the end of the file.
    EXPECT_EQ(read_form_line(file, line, 5), 4);
    EXPECT_STREQ(line, "abcd");
    EXPECT_EQ(read_form_line(file, line, 8), 4);
    EXPECT_STREQ(line, "efg\n");
    EXPECT_EQ(read_form_line(file, line, 8), 2);
    EXPECT_EQ(read_form_line(file, line, 8), 0);
    fclose(file);

    // Numbers without a text of their own, the negative one included, give an empty string and not
    // null.
    const std::map<int, const char*> texts = {{0, ""}, {1, "Not an integer"}, {4, "Unknown method"},
                                              {5, "Incorrect Content Type"}, {6, "NULL Query String"},
                                              {7, "Bad Content Length"}, {8, "Content Length Discrepancy"},
                                              {9, ""}, {12, "No Cookies"}, {13, "Cookie Not Found"},
                                              {14, ""}, {15, ""}, {-1, ""}};
    for (const auto& [number, expected] : texts)
        EXPECT_STREQ(cgi_error_text(number), expected) << number;
}

TEST(CgiForm, Getters)
{
    parse_request({{"REQUEST_METHOD", "GET"},
                   {"QUERY_STRING", "n=42&x=abc&d=2.5&on=ON&off=False&odd=maybe&empty="},
                   {"HTTP_COOKIE", "a=1; sid=xyz; flag; c=3"}});
    EXPECT_EQ(cgi_int("n"), 42);
    EXPECT_EQ(cgi_error, 0);
    // A value that cannot be converted gives 0, the same as a real zero, so only cgi_error tells
    // them apart.
    EXPECT_EQ(cgi_int("x"), 0);
    EXPECT_EQ(cgi_error, CGI_ERROR_NOT_INTEGER);
    EXPECT_DOUBLE_EQ(cgi_double("d"), 2.5);
    EXPECT_EQ(cgi_double("x"), 0);
    EXPECT_EQ(cgi_error, CGI_ERROR_NOT_DOUBLE);
    // Cleared by hand so that the 0 expected below speaks for the three cgi_bool calls and not for
    // the failed cgi_double.
    cgi_error = 0;
    EXPECT_EQ(cgi_bool("on", 0), 1);
    EXPECT_EQ(cgi_bool("off", 1), 0);
    // An empty value gives the default without an error; an unknown word such as "maybe" also
    // gives the default but sets one.
    EXPECT_EQ(cgi_bool("empty", 1), 1);
    EXPECT_EQ(cgi_error, 0);
    EXPECT_EQ(cgi_bool("odd", 1), 1);
    EXPECT_EQ(cgi_error, CGI_ERROR_NOT_BOOLEAN);

    char* value = cookie_value("sid");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "xyz");
    // The returned text belongs to the caller, who must free it.
    free(value);
    value = cookie_value("c");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "3");
    free(value);
    // A cookie without '=' counts as not found, though its name is in the header.
    EXPECT_EQ(cookie_value("flag"), nullptr);
    EXPECT_EQ(cgi_error, CGI_ERROR_COOKIE_NOT_FOUND);
    // The cookies are read from the environment at the call: removing the variable takes effect
    // without a new parse. A missing header has its own error, apart from that of a missing
    // cookie.
    unsetenv("HTTP_COOKIE");
    EXPECT_EQ(cookie_value("sid"), nullptr);
    EXPECT_EQ(cgi_error, CGI_ERROR_NO_COOKIES);

    EXPECT_EQ(dump_file("/nonexistent/file"), CGI_ERROR_FILE);
    // These calls end the process, so EXPECT_EXIT runs them in a child. The exit status is 0 even
    // though the file is missing.
    EXPECT_EXIT(dump_file_or_exit("/nonexistent/file"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(error_page("bad"), ::testing::ExitedWithCode(0), "");

    const std::map<std::string, int> emails = {
        {"ann@example.org", 1}, {"a.b-c_d@x.y", 1}, {"ann@@x.org", 0}, {"@x.org", 0}, {".a@x.org", 0},
        {"a@x.org.", 0},        {"ann@", 0},        {"annx.org", 0},   {"ann@xorg", 0}, {"an n@x.org", 0},
        {"", 0},                {"a.b@c", 0},
    };
    for (const auto& [text, valid] : emails)
        EXPECT_EQ(valid_email(text.c_str()), valid) << text;
}

} // namespace
